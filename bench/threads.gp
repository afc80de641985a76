# The thread benchmark's chart: encode and decode MB/s against the thread
# count, TOVRA and JPEG XL effort 1 on the generated images.
#   gnuplot -e "data='threads.dat'; blocks=N; output='threads.png'" threads.gp
# threads.dat: one block per codec and image (a title line, then
# "threads enc_mb_per_s dec_mb_per_s" rows), blocks two blank lines apart.
set terminal pngcairo size 1400,560 font ",10" noenhanced
set output output
set multiplot layout 1,2
set logscale xy 2
set xrange [0.8:18]
set xtics (1, 2, 4, 8, 12, 15)
set grid
set key top left font ",8"
set xlabel "threads"
set ylabel "MB/s of raw samples"
set title "encode"
plot for [i=0:blocks-1] data index i using 1:2 with linespoints title columnheader(1)
set title "decode"
plot for [i=0:blocks-1] data index i using 1:3 with linespoints title columnheader(1)
unset multiplot
