// The QOI reference encoder and decoder from the system's qoi.h, compiled
// here with the project's own optimisation flags.
#define QOI_IMPLEMENTATION
#include <qoi.h>
