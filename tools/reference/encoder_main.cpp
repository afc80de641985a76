/*
 * Passes the command line unchanged to run_encoder, whose result becomes the exit status.
 */
#include "encoder_app.hpp"

int main(int argc, char** argv) {
    return tovra::run_encoder(argc, argv);
}
