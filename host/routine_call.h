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

// Out of line on purpose: GCC's tail merging took an inlined call with one
// convention and the same call with the other for one, and called a kernel
// image's routine with the native convention.
template <typename R, typename... A>
[[gnu::noinline]] R CallWindowsRoutine(R (*routine)(A...), std::type_identity_t<A>... args) {
  using WindowsRoutine = R(LTO_WINDOWS_ABI *)(A...);
  return reinterpret_cast<WindowsRoutine>(reinterpret_cast<void *>(routine))(args...);
}

// Calls Routine, whose pointer has the native type whatever it points to.
template <typename R, typename... A>
R CallRoutine(CallingConvention convention, R (*routine)(A...), std::type_identity_t<A>... args) {
  if (convention == CallingConvention::Windows) {
    return CallWindowsRoutine<R, A...>(routine, args...);
  }
  return routine(args...);
}

}  // namespace tape
