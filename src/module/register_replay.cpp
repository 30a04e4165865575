// Replay classes: registered once the replay exists.

#include "module/registration.hpp"

namespace tessaline::bindings {

void register_replay(pybind11::module_&) {}

}  // namespace tessaline::bindings
