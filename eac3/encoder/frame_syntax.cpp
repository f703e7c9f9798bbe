// Resetting the frame record between frames without giving up its storage.
#include "eac3/encoder/frame_syntax.hpp"

namespace ac3::eac3 {

int RunSyntax::exponent_bits() const noexcept {
  // The coupling slot's codes are counted when the full-bandwidth codes are empty, since
  // code_channel_exponents fills only one set. A run with 20 groups costs 4 + 7 x 20 = 144 bits;
  // with both sets empty it still counts 4.
  const EncodedExponents& e = exponents.codes.empty() ? coupling_exponents : exponents;
  return 4 + 7 * static_cast<int>(e.codes.size());
}

void ChannelSyntax::reset() noexcept {
  start_bin = 0;
  end_bin = 0;
  // Each run record is emptied in place rather than the vector cleared, so later frames refill it
  // without reallocating.
  for (RunSyntax& run : runs) {
    run.first_block = 0;
    run.strategy = ExpStrategy::kD15;
    run.exponents.first = 0;
    run.exponents.codes.clear();
    run.coupling_exponents.first = 0;
    run.coupling_exponents.codes.clear();
    run.decoded.clear();
    run.baps.clear();
    run.delta = DeltaBitAllocation{};
  }
  // With run_count 0, the records beyond it are kept only as storage.
  run_count = 0;
  block_run = {};
  frmchexpstr = 0;
  chahtinu = false;
  chgaqmod = 0;
  aht_coefs.clear();
  aht_values.clear();
  aht_gains.clear();
  blksw = {};
}

void FrameSyntax::reset() noexcept {
  csnroffst = 0;
  fsnroffst = 0;
  chbwcod = 60;
  ahte = false;
  expstre = false;
  convsync = false;
  transproce = false;
  chintransproc.clear();
  transprocloc.clear();
  transproclen.clear();
  cplinu = false;
  ecplinu = false;
  cplbegf = 0;
  cplendf = 0;
  cplstrtmant = 0;
  cplendmant = 0;
  cplsubbands = 0;
  cplbndstrc = {};
  cplbands = {};
  ecplangleintrp = false;
  ecplbegsubbnd = 0;
  ecplendsubbnd = 0;
  ecplbndstrc = {};
  ecplbands = {};
  ecplamp.clear();
  ecplangle.clear();
  ecplchaos.clear();
  cplfleak = 0;
  cplsleak = 0;
  cplcoe = {};
  mstrcplco.clear();
  cplco.clear();
  spxinu = false;
  spxbegf = 0;
  spxendf = 0;
  spxstrtf = 0;
  spxbegsubbnd = 0;
  spxendsubbnd = 0;
  spxbegbin = 0;
  spxendbin = 0;
  spxcopybin = 0;
  spxbndstrc = {};
  spxbands = {};
  spxcoe = {};
  spxblnd.clear();
  mstrspxco.clear();
  spxco.clear();
  spxattene = false;
  spxattencod.clear();
  rematflg = {};
  dithflag = {};
  // The slot records are reset, not erased; the next frame resizes chansyntax itself.
  for (ChannelSyntax& slot : chansyntax) slot.reset();
  for (auto& words : mantissas) words.clear();
  metadata = FrameMetadata{};
  // This is the same code set the exponent strategy search measures its costs with.
  bitalloc = BitAllocCodes{2, 1, 1, 3, 7, 4};
  fgaincode = false;
  // With -1 in every slot, snroffststr() returns 0 and fgaincodes_sent() depends on fgaincode
  // alone.
  chfsnroffst.fill(-1);
  chfgaincod.fill(-1);
  spx_wrap = {};
}

}  // namespace ac3::eac3
