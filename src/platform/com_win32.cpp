// The COM apartment scope over CoInitializeEx and CoUninitialize.
#include <objbase.h>
#include <windows.h>

#include "platform.h"

namespace platform {

// S_FALSE (already initialised on this thread) counts as taken and is undone like S_OK.
ComApartment::ComApartment() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
  if (ok_) CoUninitialize();
}

}  // namespace platform
