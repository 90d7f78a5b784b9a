// Records a Video-CD onto a virtual blank CD-R through the installed package, and writes the
// disc image.   record_vcd OUT.cue FILE.mpg...
#include <cstdint>
#include <cstdio>
#include <string>

#include "cdjob/cd_burn_job.h"
#include "host/host.h"
#include "platform/control.h"
#include "vdrive/virtual_recorder.h"

namespace {

bool Progress(std::int32_t, std::int32_t) { return true; }

int Fail(const std::string& why) {
  std::fprintf(stderr, "record_vcd: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: record_vcd OUT.cue FILE.mpg...");
  const std::string cue = argv[1];
  const std::string stem = cue.substr(0, cue.rfind('.'));

  qm::vdrive::VirtualRecorder recorder;
  if (auto made = recorder.CreateState(stem + ".qmvr", qm::vdrive::NewDisc(qm::vdrive::Medium::CdR)); !made)
    return Fail(made.error);
  const char letter = qm_first_free_letter();
  if (letter == 0 || !qm_attach_device(letter, recorder.Device())) return Fail("no free drive letter");
  qm_set_clock_instant(1);

  std::uint32_t result = 1;
  {
    qm::host::Host host;
    std::string error;
    if (!host.Load(QM_PACKAGE_PATH, &error)) return Fail(error);
    auto* job = host.Create<qm::CdBurnJobInterface>(QM_CLASS_CD_BURN_JOB);
    if (job == nullptr) return Fail("the package has no CD recording job");
    bool ready = job->Prepare(static_cast<std::uint8_t>(letter), Progress);
    for (int i = 2; ready && i < argc; ++i) ready = job->AddFile(argv[i]);
    if (ready) result = job->Burn(false, 0, 0, false, false);
    job->Release();
  }
  qm_detach_device(letter);
  if (result != qm::kBurnSucceeded) return Fail("the recording failed with " + std::to_string(result));
  if (auto exported = recorder.ExportCue(stem + ".bin", cue); !exported) return Fail(exported.error);
  return 0;
}
