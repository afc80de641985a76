/*
 * Passes the command line unchanged to run_decoder, whose result becomes the exit status.
 */
#include "decoder_app.hpp"

int main(int argc, char** argv) {
    return tovra::run_decoder(argc, argv);
}
