// HDR signals (PQ, HLG, and linear light graded to a peak) to linear light in units of SDR white
// (100 nits) with BT.709 primaries: the light SdrToneMap shows. One path for HDR video and for
// HDR stills (JPEG XL), so that both are shown alike.
#pragma once

namespace gp {

enum class HdrTransfer { kPq, kHlg, kLinear };

struct HdrSignal {
  HdrTransfer transfer = HdrTransfer::kPq;
  bool bt2020Primaries = true;
  double peakNits = 1000;  // brightest level the content is graded to (HLG's display peak)
};

// PQ's EOTF: a signal 0..1 to absolute nits (0..10000).
double PqToNits(double signal);
// HLG's inverse OETF: a signal 0..1 to scene light 0..1.
double HlgToScene(double signal);

class HdrLight {
 public:
  explicit HdrLight(const HdrSignal& signal);

  // Red, green and blue past the transfer's own curve (PQ: nits; HLG: scene light 0..1; linear:
  // nits) to linear light in units of SDR white with BT.709 primaries, in place.
  void ToSdrWhite(double& r, double& g, double& b) const;

 private:
  HdrSignal signal_;
  double hlgGamma_;
};

}  // namespace gp
