#pragma once
// Native error messages can carry a path's bytes, which need not be valid
// UTF-8 (a file name read by os.listdir, say). pybind11's own translation
// decodes a message strictly and would raise UnicodeDecodeError in place of
// the error itself; this translator takes over for exactly those messages,
// decoding them as file names are decoded (the file-system encoding and its
// error handler, so the path reads as the str the caller passed), and raises
// the Python exception that pybind11 would have raised.

#include <pybind11/pybind11.h>

namespace tessaline::bindings {

// Registers the translator for this module's callables only.
void register_native_error_translator();

}  // namespace tessaline::bindings
