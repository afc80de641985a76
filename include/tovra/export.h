/* TOVRA_API marks the library's public functions. The library is built with
 * hidden visibility, so that a shared libtovra exports these names alone and
 * none of its internals; in a static library the mark changes nothing. */
#ifndef TOVRA_EXPORT_H
#define TOVRA_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define TOVRA_API __attribute__((visibility("default")))
#else
#define TOVRA_API
#endif

#endif /* TOVRA_EXPORT_H */
