// The SIMD tier: the choice made from KESTRUNE_SIMD_TIER and the processor,
// its messages, and the bit identity of the AVX2 kernels with the portable
// ones. The tier is fixed once per process, so most tests start a fresh
// process (the transform probe, or this test binary itself) with the
// variable set as they need.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundations/aht_row_kernels_internal.hpp"
#include "foundations/bit_allocation_kernels_internal.hpp"
#include "foundations/dsp/transform_fused_internal.hpp"
#include "foundations/dsp/transform_kernels_internal.hpp"
#include "foundations/dsp/transform_plans_internal.hpp"
#include "foundations/exponent_kernels_internal.hpp"
#include "foundations/fixed_point_kernels_internal.hpp"
#include "foundations/mantissa_kernels_internal.hpp"
#include "foundations/transient_kernels_internal.hpp"
#include "kestrune/ac3.hpp"

extern char** environ;

namespace ac3 {
namespace {

// AVX2 kernels exist in this build and this processor runs them.
bool avx2_available() { return processor_runs_avx2(); }

struct ProcessResult {
  int exit_code = -1;  // when the process exited
  int signal = 0;      // when a signal ended it
  std::string out;
  std::string err;
};

std::string read_all(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// Runs `path args...` with KESTRUNE_SIMD_TIER set to `tier` (unset when
// nullopt), capturing standard output and standard error.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args, std::optional<std::string> tier) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "KESTRUNE_SIMD_TIER=", 19) != 0) env_strings.emplace_back(*e);
  if (tier) env_strings.push_back("KESTRUNE_SIMD_TIER=" + *tier);
  std::vector<char*> envp, argv;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {path};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ProcessResult run;
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return run;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "could not run " << path;
  } else if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  run.out = read_all(out);
  run.err = read_all(err);
  std::fclose(out);
  std::fclose(err);
  return run;
}

ProcessResult run_probe(const std::vector<std::string>& args, std::optional<std::string> tier) {
  return run_process(KESTRUNE_TRANSFORM_PROBE, args, std::move(tier));
}

// ---------------------------------------------------------------------------
// The decision and its messages.

const std::string kForcedMessage =
    "KESTRUNE_SIMD_TIER=avx2 was forced, but this CPU (or this build, if KESTRUNE_AVX2=OFF or the target is not "
    "x86-64) cannot execute AVX2 - refusing to run it rather than risk an illegal-instruction fault\n";

std::string unrecognised(const std::string& value) {
  return "KESTRUNE_SIMD_TIER='" + value + "' is not one of auto|sse2|avx2 - treating it as unset (auto)\n";
}

TEST(SimdTier, DecidedOnceAtTheFirstTransformThatAsks) {
  // The probe first runs the direct forward MDCTs, the DFT and the QMF
  // banks, which never consult the tier, then writes a marker to standard
  // error and windows a block; after the first decision it sets the
  // variable to `later` and runs every operation that consults the tier.
  const bool avx2 = avx2_available();
  const std::string auto_tier = avx2 ? "avx2" : "portable";
  const std::string marker = "first tier call\n";
  struct Case {
    std::optional<std::string> value;
    std::string later;
    std::string tier;     // empty: the process aborts
    std::string message;  // what follows the marker on standard error
  };
  const std::vector<Case> cases = {
      {std::nullopt, "sse2", auto_tier, ""},
      {"auto", "bogus", auto_tier, ""},
      {"sse2", "avx2", "portable", ""},
      {"avx2", "sse2", avx2 ? "avx2" : "", avx2 ? "" : kForcedMessage},
      // Compared exactly: case, emptiness and blanks matter.
      {"AVX2", "-", auto_tier, unrecognised("AVX2")},
      {"", "AVX2", auto_tier, unrecognised("")},
      {"sse2 ", "sse2", auto_tier, unrecognised("sse2 ")},
  };
  for (const Case& c : cases) {
    const std::string label = c.value ? "'" + *c.value + "'" : "unset";
    const ProcessResult run = run_probe({"decide", c.later}, c.value);
    EXPECT_EQ(run.err, marker + c.message) << label;
    if (c.tier.empty()) {
      EXPECT_EQ(run.signal, SIGABRT) << label;
      EXPECT_EQ(run.out, "") << label;
    } else {
      EXPECT_EQ(run.exit_code, 0) << label;
      EXPECT_EQ(run.out, "tier=" + c.tier + "\ntier=" + c.tier + "\n") << label;
    }
  }
}

TEST(SimdTier, EveryKernelFamilyTakesTheTableOfTheTier) {
  // This process's tier, as the environment set it (scripts/test.sh runs the
  // suite in both).
  using namespace foundations_detail;
#ifdef KESTRUNE_HAVE_AVX2
  if (use_avx2_kernels()) {
    EXPECT_EQ(&bit_allocation_kernels(), &kAvx2BitAllocationKernels);
    EXPECT_EQ(&mantissa_kernels(), &kAvx2MantissaKernels);
    EXPECT_EQ(&aht_row_kernels(), &kAvx2AhtRowKernels);
    EXPECT_EQ(&fixed_point_kernels(), &kAvx2FixedPointKernels);
    EXPECT_EQ(&transient_kernels(), &kAvx2TransientKernels);
    EXPECT_EQ(&exponent_kernels(), &kSse2ExponentKernels);  // no AVX2 table
    return;
  }
#endif
  EXPECT_EQ(&bit_allocation_kernels(), &kSse2BitAllocationKernels);
  EXPECT_EQ(&mantissa_kernels(), &kSse2MantissaKernels);
  EXPECT_EQ(&aht_row_kernels(), &kSse2AhtRowKernels);
  EXPECT_EQ(&fixed_point_kernels(), &kSse2FixedPointKernels);
  EXPECT_EQ(&transient_kernels(), &kSse2TransientKernels);
  EXPECT_EQ(&exponent_kernels(), &kSse2ExponentKernels);
}

// ---------------------------------------------------------------------------
// Bit identity of the tiers.

std::string digest_lines(const std::string& probe_output) {
  // Everything but the final "tier ..." line.
  const std::size_t tier_line = probe_output.rfind("tier ");
  return tier_line == std::string::npos ? probe_output : probe_output.substr(0, tier_line);
}

TEST(SimdTier, EveryTransformGivesTheSameBitsInBothTiers) {
  const ProcessResult portable = run_probe({"digest"}, "sse2");
  ASSERT_EQ(portable.exit_code, 0) << portable.err;
  EXPECT_EQ(portable.err, "");
  EXPECT_NE(portable.out.find("tier portable\n"), std::string::npos) << portable.out;
  const std::string expected = digest_lines(portable.out);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 13) << expected;

  const ProcessResult automatic = run_probe({"digest"}, std::nullopt);
  ASSERT_EQ(automatic.exit_code, 0) << automatic.err;
  EXPECT_EQ(digest_lines(automatic.out), expected) << "unset";
  if (!avx2_available()) GTEST_SKIP() << "this processor or build has no AVX2: only the portable tier was run";
  EXPECT_NE(automatic.out.find("tier avx2\n"), std::string::npos) << automatic.out;
  const ProcessResult forced = run_probe({"digest"}, "avx2");
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.out.find("tier avx2\n"), std::string::npos) << forced.out;
  EXPECT_EQ(digest_lines(forced.out), expected) << "avx2";
}

TEST(SimdTier, TransformSuitePassesInEachTier) {
  // This binary again, restricted to the transform tests (whose pinned
  // digests fix the output bits), once per tier.
  std::vector<std::string> tiers = {"sse2"};
  if (avx2_available()) tiers.push_back("avx2");
  for (const std::string& tier : tiers) {
    const ProcessResult run = run_process("/proc/self/exe", {"--gtest_filter=Transforms.*:KbdWindow.*", "--gtest_color=no"}, tier);
    EXPECT_EQ(run.exit_code, 0) << tier << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("[       OK ] Transforms.OutputBitsArePinned"), std::string::npos) << tier << "\n" << run.out;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << tier << "\n" << run.out;
  }
}

#ifdef KESTRUNE_HAVE_AVX2
// Each AVX2 kernel against its portable counterpart, in this process, on
// inputs that stress rounding: mixed magnitudes, subnormal results, sparse
// blocks and blocks of zeros of either sign.
std::vector<double> stress_input(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) {
    switch (seed % 5) {
      case 0: x = unit(rng); break;
      case 1: x = std::ldexp(unit(rng), static_cast<int>(rng() % 81) - 40); break;
      case 2: x = std::ldexp(unit(rng), -1040); break;
      case 3: x = rng() % 8 == 0 ? unit(rng) : (rng() % 2 == 0 ? 0.0 : -0.0); break;
      default: x = rng() % 2 == 0 ? 0.0 : -0.0; break;
    }
  }
  return v;
}

TEST(SimdKernels, Avx2KernelsEqualPortableKernelsBitForBit) {
  if (!avx2_available()) GTEST_SKIP() << "this processor cannot run the AVX2 kernels";
  using dsp_detail::TransformKernels;
  const TransformKernels& p = dsp_detail::kPortableTransformKernels;
  const TransformKernels& a = dsp_detail::kAvx2TransformKernels;
  const auto& long_plan = dsp_detail::mdct512_plan();
  const auto& short_plan = dsp_detail::mdct256_plan();
  const auto& long_rot = dsp_detail::imdct512_rotation();
  const auto& short_rot = dsp_detail::imdct256_rotation();

  // Each case runs one kernel of a table on inputs made from a seed and
  // returns every output it wrote.
  using Runner = std::function<std::vector<double>(const TransformKernels&, unsigned seed)>;
  struct Case {
    const char* name;
    Runner run;
  };
  auto mdct_pre = [](int m, const auto* plan) {
    return [m, plan](const TransformKernels& k, unsigned seed) {
      const std::vector<double> ur = stress_input(m, seed), ui = stress_input(m, seed + 1);
      std::vector<double> out(2 * m);
      k.mdct_pre_twiddle(ur.data(), ui.data(), plan->pre_cos.data(), plan->pre_sin.data(), plan->fft.rev.data(), m,
                         out.data(), out.data() + m);
      return out;
    };
  };
  auto mdct_post = [](int m, double scale, const auto* plan) {
    return [m, scale, plan](const TransformKernels& k, unsigned seed) {
      const std::vector<double> re = stress_input(m, seed), im = stress_input(m, seed + 1);
      std::vector<double> out(2 * m);
      k.mdct_post_twiddle(re.data(), im.data(), plan->post_cos.data(), plan->post_sin.data(), m, scale, out.data());
      return out;
    };
  };
  auto conjugate = [](int count) {
    return [count](const TransformKernels& k, unsigned seed) {
      std::vector<double> z = stress_input(2 * count, seed);
      k.conjugate_copy(z.data(), z.data() + count, z.data(), z.data() + count, count);  // in place, as used
      return z;
    };
  };
  // Four blocks of one family of inputs through a batch path.
  auto four_blocks = [](std::size_t in_size, std::size_t out_size, auto transform) {
    return [=](const TransformKernels& k, unsigned seed) {
      std::vector<std::vector<double>> in(4);
      for (int b = 0; b < 4; ++b) in[b] = stress_input(in_size, seed + 1000 * (b + 1));  // one family
      std::vector<double> out(4 * out_size);
      const double* const ip[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
      double* const op[4] = {out.data(), out.data() + out_size, out.data() + 2 * out_size, out.data() + 3 * out_size};
      transform(k, ip, op);
      return out;
    };
  };
  const Case cases[] = {
      {"apply_window",
       [](const TransformKernels& k, unsigned seed) {
         std::vector<double> x = stress_input(512, seed);
         k.apply_window(x.data(), kbd_window.data(), x.data());
         return x;
       }},
      {"mdct_pre_twiddle, long", mdct_pre(128, &long_plan)},
      {"mdct_pre_twiddle, short", mdct_pre(64, &short_plan)},
      {"mdct_post_twiddle, long", mdct_post(128, -1.0 / 256.0, &long_plan)},
      {"mdct_post_twiddle, short first", mdct_post(64, -1.0 / 128.0, &short_plan)},
      {"mdct_post_twiddle, short second", mdct_post(64, 1.0 / 128.0, &short_plan)},
      {"imdct_pre_twiddle",
       [&](const TransformKernels& k, unsigned seed) {
         const std::vector<double> x = stress_input(256, seed);
         std::vector<double> out(256);
         k.imdct_pre_twiddle(x.data(), long_rot.xcos.data(), long_rot.xsin.data(), long_plan.fft.rev.data(),
                             out.data(), out.data() + 128);
         return out;
       }},
      {"conjugate_copy, 128", conjugate(128)},
      {"conjugate_copy, 64", conjugate(64)},
      {"imdct_post_twiddle",
       [&](const TransformKernels& k, unsigned seed) {
         std::vector<double> z = stress_input(256, seed);
         k.imdct_post_twiddle(z.data(), z.data() + 128, long_rot.xcos.data(), long_rot.xsin.data(), z.data(),
                              z.data() + 128);
         return z;
       }},
      {"imdct256_pair_post_twiddle",
       [&](const TransformKernels& k, unsigned seed) {
         std::vector<double> z = stress_input(256, seed);
         double* q = z.data();
         k.imdct256_pair_post_twiddle(q, q + 64, q + 128, q + 192, short_rot.xcos.data(), short_rot.xsin.data(), q,
                                      q + 64, q + 128, q + 192);
         return z;
       }},
      {"overlap_add",
       [](const TransformKernels& k, unsigned seed) {
         const std::vector<double> x = stress_input(512, seed);
         std::vector<double> delay = stress_input(256, seed + 1);
         std::vector<float> pcm(256);
         k.overlap_add(x.data(), delay.data(), pcm.data());
         delay.insert(delay.end(), pcm.begin(), pcm.end());  // every float is a double exactly
         return delay;
       }},
      {"mdct512",
       [](const TransformKernels& k, unsigned seed) {
         const std::vector<double> in = stress_input(512, seed);
         std::vector<double> out(256);
         dsp_detail::mdct512_fft_path(k, in.data(), out.data());
         return out;
       }},
      {"mdct512_analysis",
       [](const TransformKernels& k, unsigned seed) {
         const std::vector<double> in = stress_input(512, seed);
         std::vector<double> out(256);
         dsp_detail::mdct512_analysis_path(k, in.data(), out.data());
         return out;
       }},
      {"mdct512_analysis_batch4", four_blocks(512, 256, dsp_detail::mdct512_analysis_batch4_with)},
      {"imdct512",
       [](const TransformKernels& k, unsigned seed) {
         const std::vector<double> in = stress_input(256, seed);
         std::vector<double> out(512);
         dsp_detail::imdct512_fft_path(k, in.data(), out.data());
         return out;
       }},
      {"imdct512_overlap_add",
       [](const TransformKernels& k, unsigned seed) {
         const std::vector<double> in = stress_input(256, seed);
         std::vector<double> delay = stress_input(256, seed + 1);
         std::vector<float> pcm(256);
         dsp_detail::imdct512_overlap_add_with(k, in.data(), delay.data(), pcm.data());
         delay.insert(delay.end(), pcm.begin(), pcm.end());
         return delay;
       }},
      {"imdct512_overlap_add_batch4",
       [](const TransformKernels& k, unsigned seed) {
         std::vector<std::vector<double>> in(4), delay(4);
         std::vector<std::vector<float>> pcm(4, std::vector<float>(256));
         for (int b = 0; b < 4; ++b) {
           in[b] = stress_input(256, seed + 1000 * (b + 1));  // one family
           delay[b] = stress_input(256, seed + 1000 * (b + 1) + 1);
         }
         const double* const ip[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
         double* const dp[4] = {delay[0].data(), delay[1].data(), delay[2].data(), delay[3].data()};
         float* const pp[4] = {pcm[0].data(), pcm[1].data(), pcm[2].data(), pcm[3].data()};
         dsp_detail::imdct512_overlap_add_batch4_with(k, ip, dp, pp);
         std::vector<double> out;
         for (int b = 0; b < 4; ++b) {
           out.insert(out.end(), delay[b].begin(), delay[b].end());
           out.insert(out.end(), pcm[b].begin(), pcm[b].end());
         }
         return out;
       }},
      {"mdct512_batch4", four_blocks(512, 256, dsp_detail::mdct512_batch4_with)},
      {"imdct512_batch4", four_blocks(256, 512, dsp_detail::imdct512_batch4_with)},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 0; seed < 200; ++seed) {
      const std::vector<double> expected = c.run(p, seed);
      const std::vector<double> got = c.run(a, seed);
      ASSERT_EQ(got.size(), expected.size());
      std::size_t first_difference = got.size();
      for (std::size_t i = 0; i < got.size() && first_difference == got.size(); ++i)
        if (std::memcmp(&got[i], &expected[i], sizeof(double)) != 0) first_difference = i;
      EXPECT_EQ(first_difference, got.size())
          << c.name << ", seed " << seed << ": output " << first_difference << " is " << got[first_difference]
          << ", portable gives " << expected[first_difference];
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// The built code.

// Disassembly of a file as (function, instruction mnemonic) lines.
struct Instruction {
  std::string function;
  std::string mnemonic;
};

std::vector<Instruction> disassemble(const std::string& file) {
  std::vector<Instruction> result;
  const std::string command = "objdump -d -C --no-show-raw-insn '" + file + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run objdump";
    return result;
  }
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "objdump failed on " << file << ":\n"
                                                             << text.substr(0, 2000);
  std::istringstream lines(text);
  std::string line, function;
  while (std::getline(lines, line)) {
    // "0000000000001234 <name>:" starts a function; "  1234:\tmnemonic operands" is an instruction.
    if (line.size() > 2 && line.back() == ':' && line.find(" <") != std::string::npos &&
        line.find('\t') == std::string::npos) {
      function = line.substr(line.find(" <") + 2);
      function.resize(function.size() - 2);
      continue;
    }
    const std::size_t tab = line.find(":\t");
    if (tab == std::string::npos || function.empty()) continue;
    std::istringstream fields(line.substr(tab + 2));
    std::string mnemonic;
    fields >> mnemonic;
    if (!mnemonic.empty()) result.push_back({function, mnemonic});
  }
  return result;
}

TEST(SimdBuild, LibraryHasNoFusedMultiplyAdd) {
  // A fused multiply-add rounds once where the portable kernels round twice:
  // one in any kernel breaks the bit identity of the tiers and processors.
  const std::vector<Instruction> code = disassemble(KESTRUNE_LIBRARY_FILE);
  ASSERT_GT(code.size(), 1000u) << "no disassembly of " << KESTRUNE_LIBRARY_FILE;
  bool saw_batch_kernel = false;
  for (const Instruction& i : code) {
    saw_batch_kernel = saw_batch_kernel || i.function.find("avx2_mdct512_batch4") != std::string::npos;
    for (const char* fused : {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"})
      EXPECT_NE(i.mnemonic.rfind(fused, 0), 0u) << i.mnemonic << " in " << i.function;
  }
#ifdef KESTRUNE_HAVE_AVX2
  EXPECT_TRUE(saw_batch_kernel) << "the AVX2 kernels are missing from " << KESTRUNE_LIBRARY_FILE;
#endif
}

TEST(SimdBuild, VexInstructionsOnlyInAvx2Kernels) {
  // The portable tier must run on any x86-64 processor. An AVX instruction
  // (every mnemonic starting with v in user code) outside the AVX2 kernels
  // would fault there, e.g. a shared inline function emitted from the AVX2
  // file and picked by the linker for every caller.
  const std::vector<Instruction> code = disassemble(std::filesystem::read_symlink("/proc/self/exe").string());
  ASSERT_GT(code.size(), 1000u);
  std::vector<std::string> offenders;
  for (const Instruction& i : code)
    if (i.mnemonic[0] == 'v' && i.function.find("::avx2_") == std::string::npos &&
        (offenders.empty() || offenders.back() != i.function))
      offenders.push_back(i.function);
  EXPECT_TRUE(offenders.empty()) << offenders.size() << " functions, the first: " << offenders.front();
}

}  // namespace
}  // namespace ac3

// The families whose SSE2 table serves both tiers: the band sums, the AHT
// unit-gain scan and the noise generator.
#include "foundations/aht_bit_kernels_internal.hpp"
#include "foundations/energy_kernels_internal.hpp"
#include "foundations/noise_kernels_internal.hpp"

namespace ac3 {
namespace {

TEST(SimdTier, FamiliesWithoutAvx2KernelsTakeTheSse2TableInEitherTier) {
  using namespace foundations_detail;
  EXPECT_EQ(&energy_kernels(), &kSse2EnergyKernels);
  EXPECT_EQ(&aht_bit_kernels(), &kSse2AhtBitKernels);
  EXPECT_EQ(&noise_kernels(), &kSse2NoiseKernels);
}

}  // namespace
}  // namespace ac3
