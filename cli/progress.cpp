/*
 * Builds the one-line progress text for a job and the word for each outcome, which both the screen
 * and the report use. The progress line reads only the job's frame, media time, total length and
 * start time, and fits the name into a 28-character column.
 */
#include <algorithm>
#include <cstdio>

#include "cli/batch.h"

namespace velmora::cli {

std::string ProgressLine(const Job& job, std::chrono::steady_clock::time_point now) {
  double elapsed = std::chrono::duration<double>(now - job.Started).count();
  double media = job.DurationMs / 1000.0;
  // Speed is seconds of media per second of wall time, so 30 s of media after 10 s shows 3.00x;
  // under 0.05 s elapsed it stays 0 so the first readings do not jump.
  double speed = elapsed > 0.05 ? media / elapsed : 0;
  char line[512];
  char frames[48] = "";
  if (job.Frame >= 0)
    std::snprintf(frames, sizeof frames, "  frame %6d  %5.1f fps", job.Frame, elapsed > 0.05 ? job.Frame / elapsed : 0);
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole input is the name.
  std::string name = job.Input.substr(job.Input.rfind('/') + 1);
  if (name.size() > 28) name = name.substr(0, 25) + "...";
  if (job.TotalMs > 0) {
    double percent = std::min(100.0, 100.0 * job.DurationMs / job.TotalMs);
    // Time left is the remaining media divided by the speed: 60 s still to go at 3x shows 20 s.
    double left = speed > 0 ? (job.TotalMs - job.DurationMs) / 1000.0 / speed : 0;
    std::snprintf(line, sizeof line, "%-28s %5.1f%%%s  time %7.2fs  %5.2fx  %4.0fs left", name.c_str(), percent,
                  frames, media, speed, left > 0 ? left : 0);
  } else {
    // Unknown length: the media time alone tells how far it has got.
    std::snprintf(line, sizeof line, "%-28s%s  time %7.2fs  %5.2fx", name.c_str(), frames, media, speed);
  }
  return line;
}

const char* OutcomeText(Outcome state) {
  switch (state) {
    case Outcome::Completed: return "completed";
    case Outcome::Failed: return "failed";
    case Outcome::Refused: return "refused";
    case Outcome::Skipped: return "skipped";
    default: return "stopped";  // waiting or running when the batch ended
  }
}

}  // namespace velmora::cli
