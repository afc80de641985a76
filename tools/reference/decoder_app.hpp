#pragma once

namespace tovra {

// The decoder's command line: `decoder input_file output_file`. Returns the
// process exit status: 0 on success, 1 on any failure.
int run_decoder(int argc, char** argv);

}  // namespace tovra
