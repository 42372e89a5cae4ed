// How the host calls into the driver: directly when the driver is linked
// into this program, with the Windows x64 calling convention when it runs
// from a loaded kernel image.
#pragma once

#include <type_traits>

// Marks a function or function type as using the Windows x64 calling
// convention: what the image's code expects of its callers and callees.
#define LTO_WINDOWS_ABI __attribute__((ms_abi))

namespace tape {

enum class CallingConvention { Native, Windows };

// Calls Routine, whose pointer has the native type whatever it points to.
template <typename R, typename... A>
R CallRoutine(CallingConvention convention, R (*routine)(A...), std::type_identity_t<A>... args) {
  if (convention == CallingConvention::Windows) {
    using WindowsRoutine = R(LTO_WINDOWS_ABI *)(A...);
    return reinterpret_cast<WindowsRoutine>(reinterpret_cast<void *>(routine))(args...);
  }
  return routine(args...);
}

}  // namespace tape
