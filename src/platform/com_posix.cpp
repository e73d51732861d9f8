// The COM apartment scope where there is no COM: always taken, nothing to undo.
#include "platform.h"

namespace platform {

ComApartment::ComApartment() : ok_(true) {}
ComApartment::~ComApartment() = default;

}  // namespace platform
