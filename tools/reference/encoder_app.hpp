#pragma once

namespace tovra {

// The encoder's command line: `encoder input_file output_file`. Returns the
// process exit status: 0 on success, 1 on any failure.
int run_encoder(int argc, char** argv);

}  // namespace tovra
