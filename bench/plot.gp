# Compression ratio against encode (or decode) speed: one colour per codec,
# one filled shape per image class (class aggregates: total raw bytes over
# total time), and a large open circle per codec for all images together.
#   gnuplot -e "results='bench/results.tsv'; output='bench/results.png'; classes='photo gray'" bench/plot.gp
#   gnuplot -e "direction='decode'; output='bench/results_decode.png'" bench/plot.gp
if (!exists("results")) results = "bench/results.tsv"
if (!exists("direction")) direction = "encode"
if (!exists("output")) output = direction eq "encode" ? "bench/results.png" : "bench/results_" . direction . ".png"
if (!exists("classes")) classes = "photo gray synthetic generated"
codecs = "tovra qoi png-z1 png-def jpegls"
colours = "#d62728 #2ca02c #1f77b4 #ff7f0e #9467bd"
class_shape(k) = word("5 9 11 13 15 3 1 2", (k - 1) % 8 + 1) + 0

set terminal pngcairo size 1100,700 enhanced font ",11"
set output output
set datafile separator "\t"
set title "Lossless " . direction . ": compression ratio against speed (one CPU)"
set xlabel direction . " speed, MB/s of raw samples (log scale)"
set ylabel "compression ratio, raw : compressed (log scale)"
# Both axes logarithmic: speeds span four decades, and ratios run from below 1
# (photos) to above 100 (flat synthetic images).
set logscale x
set logscale y 2
set ytics (0.5, 1, 1.5, 2, 3, 4, 8, 16, 32, 64, 128, 256, 512)
set offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05
set grid xtics ytics mxtics
set key outside right top box

# Columns of results.tsv: 1 class, 2 image, 7 codec, 12 mb_per_s, 14 ratio, 18 op.
pick(cls, img, codec, value) = \
    (strcol(1) eq cls && strcol(2) eq img && strcol(7) eq codec && strcol(18) eq direction) ? value : NaN

plot for [i = 1:words(codecs)] results \
         using (pick("all", "(all)", word(codecs, i), $12)):14 \
         with points lc rgb word(colours, i) pt 6 ps 3.5 lw 2 title word(codecs, i), \
     for [i = 1:words(codecs)] for [k = 1:words(classes)] results \
         using (pick(word(classes, k), "(class)", word(codecs, i), $12)):14 \
         with points lc rgb word(colours, i) pt class_shape(k) ps 1.6 notitle, \
     NaN with points lc "black" pt 6 ps 3.5 lw 2 title "all images", \
     for [k = 1:words(classes)] NaN with points lc "black" pt class_shape(k) ps 1.6 title word(classes, k)
