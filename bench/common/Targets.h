// Whether a benchmark prints its targets beside its figures. A build whose programs run
// under an emulator (the arm64 cross build under qemu) prints the figures alone: emulated
// times say nothing about the phone's, so no target applies to them.
#pragma once

namespace eh::bench {

#ifdef EH_BENCH_EMULATED
inline constexpr bool kShowTargets = false;
#else
inline constexpr bool kShowTargets = true;
#endif

}  // namespace eh::bench
