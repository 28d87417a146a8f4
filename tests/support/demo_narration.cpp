#include "support/fake_backend.h"
#include "support/ogg_opus_writer.h"
#include "support/sample_exam.h"

#include <cmath>

namespace telv::testing {

namespace {
constexpr double kNarrationSeconds = 60.0;
}

std::string demo_narrated_handout() { return fixture_uuid(0xc, 0); }

FakeNarration demo_narration() {
  const auto handout = demo_backend_handout(demo_narrated_handout());
  std::vector<std::string> blocks;
  if (handout) {
    for (const auto& b : handout->reply["doc"]["blocks"]) {
      // Page breaks are not read out.
      if (b.value("type", "") != "page") blocks.push_back(b.value("id", ""));
    }
  }
  if (blocks.empty()) blocks.push_back("b1");
  const double each = kNarrationSeconds / static_cast<double>(blocks.size());
  std::vector<float> pcm;
  syncformat::Json cues = syncformat::Json::array();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Rising tones within an octave and a half, so that each block sounds apart from its neighbours.
    const double hz = 220.0 * std::pow(2.0, static_cast<double>(i % 18) / 12.0);
    cues.push_back({{"t", static_cast<double>(pcm.size()) / 48000.0}, {"block", blocks[i]}});
    const auto tone = test_support::sine_pcm(hz, each, 1, 0.3f);
    pcm.insert(pcm.end(), tone.begin(), tone.end());
  }
  FakeNarration n;
  const auto bytes = test_support::ogg_opus_file(pcm);
  n.bytes.assign(bytes.begin(), bytes.end());
  n.duration_ms = static_cast<std::int64_t>(static_cast<double>(pcm.size()) / 48.0);
  n.cues = syncformat::Json{{"cues", cues}};
  n.source_doc_hash = handout ? handout->reply.value("hash", "") : "";
  n.indexed = true;
  // A minute's narration downloads in a moment a window can show.
  n.piece_gap = std::chrono::milliseconds(25);
  return n;
}

}  // namespace telv::testing
