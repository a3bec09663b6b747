// Benchmarks of whole conversions, run by hand (bench/run.sh), never by CI as a gate.
//   velmora-bench profiles INPUT OUTDIR  each profile in a child process: wall, CPU,
//                                       realtime factor, peak resident memory
//   velmora-bench batch INPUT OUTDIR     four copies, one at a time and two at once
//   velmora-bench add INPUT OUTDIR       overhead of adding 200 files beyond the
//                                       libraries' own open and probe
//   velmora-bench decode INPUT THREADS   the first video stream decoded, nothing else:
//                                       what the decoder's own threads can give
//   velmora-bench flush OUTDIR BYTES     the commit of a finished output of BYTES: its
//                                       flush to disk before the rename and the
//                                       folder's after, against the rename alone
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/file_task.h"
#include "app/core/profiles.h"
#include "converter/av_converter.h"
#include "converter/av_probe.h"
#include "engine/output_paths.h"
#include "medialib/functions.h"

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

// A steady_clock duration as fractional seconds, which every timing here uses.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Converts every file with the profile's defaults; returns false when any failed.
bool Convert(ZIRADEdiduvoro& c, const std::vector<std::string>& inputs, int profile, const std::string& outDir,
             int parallel) {
  // Starts from the profile's own audio and video defaults. Overwrite lets repeated runs into the
  // same folder replace earlier outputs.
  core::TaskSettings settings;
  settings.Profile = profile;
  core::ApplyProfileAudioDefaults(settings);
  core::ApplyProfileVideoDefaults(settings);
  settings.Overwrite = true;
  settings.OutputFolder = outDir + "/";
  fs::create_directories(outDir);
  for (const std::string& in : inputs)
    if (core::BuildFileTask(c, in, settings).TaskIndex < 0) return false;
  std::mutex m;
  std::condition_variable done;
  bool ended = false, ok = true;
  // Called for each task, and with a negative index when the run is over. A task that did not
  // finish clears ok and prints its message. The shared flags are changed only under m, and every
  // call wakes the waiter.
  c.OnTerminate = [&](int index, bool finished, bool, const std::string& message) {
    std::lock_guard lock(m);
    if (index < 0) ended = true;
    if (index >= 0 && !finished) ok = false, std::fprintf(stderr, "task %d: %s\n", index, message.c_str());
    done.notify_all();
  };
  c.StartConversion(parallel);
  std::unique_lock lock(m);
  // Waiting on a predicate handles both an end signalled before the wait began and a spurious
  // wake.
  done.wait(lock, [&] { return ended; });
  lock.unlock();
  // Clearing the tasks lets the same c run the next Convert with only that call's inputs, as Batch
  // does twice.
  c.ClearTasks();
  return ok;
}

double InputSeconds(ZIRADEdiduvoro& c, const std::string& input) {
  // An input that cannot be opened gives 0 seconds, which makes the realtime column 0 too.
  if (!c.Probe.Open(input)) return 0;
  double s = static_cast<double>(c.Probe.GetFormatInfo().Duration) / 1e6;
  c.Probe.Close();
  return s;
}

int Profiles(const std::string& input, const std::string& outDir) {
  double media = 0;
  {
    ZIRADEdiduvoro c;
    if (!c.LoadLibraries("", 1)) return 1;
    media = InputSeconds(c, input);
  }
  std::printf("%-15s %8s %8s %9s %10s\n", "profile", "wall s", "cpu s", "realtime", "peak MB");
  for (size_t p = 0; p < core::kProfiles.size(); ++p) {
    auto start = Clock::now();
    // Each profile runs in a forked child, so the rusage from wait4 is that one conversion's CPU
    // time and peak resident size.
    pid_t child = fork();
    if (child == 0) {
      ZIRADEdiduvoro c;
      c.SetLogLevel(llError);
      bool ok = c.LoadLibraries("", 1) && Convert(c, {input}, static_cast<int>(p), outDir + "/" + core::kProfiles[p].ShortName, 1);
      // _exit keeps the child from running the exit handlers and stdio flushes it inherited from
      // the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double wall = Seconds(Clock::now() - start);
    // User plus system time, each as seconds plus microseconds: 1.5 s user and 0.25 s system give
    // 1.75.
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB. A nonzero or abnormal exit
    // appends FAILED.
    std::printf("%-15s %8.2f %8.2f %8.1fx %10.1f%s\n", core::kProfiles[p].ShortName, wall, cpu, media / wall,
                static_cast<double>(usage.ru_maxrss) / 1024, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  FAILED");
  }
  return 0;
}

int Batch(const std::string& input, const std::string& outDir) {
  ZIRADEdiduvoro c;
  c.SetLogLevel(llError);
  if (!c.LoadLibraries("", 1)) return 1;
  std::vector<std::string> copies;
  // Four identical copies give both runs the same work; create_directories is repeated in the loop
  // but makes outDir only once.
  for (int i = 0; i < 4; ++i) {
    std::string copy = outDir + "/copy" + std::to_string(i) + ".avi";
    fs::create_directories(outDir);
    fs::copy_file(input, copy, fs::copy_options::overwrite_existing);
    copies.push_back(copy);
  }
  auto t0 = Clock::now();
  // Same profile and files in both runs; only the parallel count differs, 1 then 2, and separate
  // folders keep the outputs apart.
  bool ok1 = Convert(c, copies, 0, outDir + "/serial", 1);
  double serial = Seconds(Clock::now() - t0);
  t0 = Clock::now();
  bool ok2 = Convert(c, copies, 0, outDir + "/parallel", 2);
  double parallel = Seconds(Clock::now() - t0);
  // A ratio below 1 means two at once was faster: 8 s serial and 5 s parallel give 0.63.
  std::printf("4 files, profile 0: one at a time %.2f s, two at once %.2f s, ratio %.2f%s\n", serial, parallel,
              parallel / serial, ok1 && ok2 ? "" : "  (a conversion FAILED)");
  return 0;
}

int Add(const std::string& input, const std::string& outDir) {
  ZIRADEdiduvoro c;
  c.SetLogLevel(llError);
  if (!c.LoadLibraries("", 1)) return 1;
  constexpr int kFiles = 200;
  core::TaskSettings settings;
  core::ApplyProfileAudioDefaults(settings);
  settings.OutputFolder = outDir + "/add/";
  fs::create_directories(settings.OutputFolder);
  // The libraries' own share: open and probe the file twice per add (the duration probe
  // and the task's input), as adding does.
  auto t0 = Clock::now();
  // 2 * kFiles = 400 opens, matching the two per add that the loop below makes 200 times.
  for (int i = 0; i < 2 * kFiles; ++i) {
    AVFormatContext* ic = nullptr;
    if (lav::avformat_open_input(&ic, input.c_str(), nullptr, nullptr) < 0) return 1;
    lav::avformat_find_stream_info(ic, nullptr);
    lav::avformat_close_input(&ic);
  }
  double libraries = Seconds(Clock::now() - t0);
  t0 = Clock::now();
  // The 200 tasks are built but never started, and ClearTasks drops them before the clock is read.
  for (int i = 0; i < kFiles; ++i) {
    core::FileTaskResult r = core::BuildFileTask(c, input, settings);
    if (r.TaskIndex < 0) return 1;
  }
  c.ClearTasks();
  double total = Seconds(Clock::now() - t0);
  std::printf("adding %d files: %.3f s in all, %.3f s of it the libraries' open and probe; "
              "overhead %.3f s per 100 files\n",
              kFiles, total, libraries, (total - libraries) / (kFiles / 100.0));
  return 0;
}

int Decode(const std::string& input, int threads) {
  ZIRADEdiduvoro c;
  if (!c.LoadLibraries("", 1)) return 1;
  TAVProbe probe;
  // Exits with 1 when the file cannot be opened or has no video stream.
  if (!probe.Open(input) || probe.FirstVideoStream < 0) return 1;
  AVFormatContext* ic = probe.FormatContext;
  const int video = probe.FirstVideoStream;
  const AVCodecParameters* par = ic->streams[video]->codecpar;
  AVCodecContext* dec = lav::avcodec_alloc_context3(lav::avcodec_find_decoder(par->codec_id));
  if (!dec || lav::avcodec_parameters_to_context(dec, par) < 0) return 1;
  // The thread settings must be in place before avcodec_open2, because the decoder sets up its
  // threads when it is opened.
  dec->thread_count = threads;
  dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (lav::avcodec_open2(dec, dec->codec, nullptr) < 0) return 1;
  AVPacket* pkt = lav::av_packet_alloc();
  AVFrame* frame = lav::av_frame_alloc();
  long pictures = 0;
  // Takes every frame the decoder has ready and stops at the first nonzero return, for example
  // when it needs more input.
  auto drain = [&] {
    while (lav::avcodec_receive_frame(dec, frame) == 0) ++pictures;
  };
  while (lav::av_read_frame(ic, pkt) >= 0) {
    // Only the chosen video stream's packets are sent; every packet is unreferenced whichever
    // stream it belongs to.
    if (pkt->stream_index == video) lav::avcodec_send_packet(dec, pkt), drain();
    lav::av_packet_unref(pkt);
  }
  // A null packet starts draining, so the last drain also collects frames still held back by the
  // decoder's threads.
  lav::avcodec_send_packet(dec, nullptr);
  drain();
  std::printf("%ld pictures decoded\n", pictures);
  lav::av_frame_free(&frame);
  lav::av_packet_free(&pkt);
  lav::avcodec_free_context(&dec);
  return 0;
}

}  // namespace

// Median milliseconds of 15 commits of a fresh file of `bytes`, flushed or not.
double CommitMs(const std::string& outDir, size_t bytes, bool flushed) {
  std::vector<double> times;
  // The same content is written every round, and only the commit that follows the write is timed.
  const std::string data(bytes, 'v');
  for (int i = 0; i < 15; ++i) {
    std::string error;
    const std::string temp = CreateTempOutput(outDir + "/clip.3gp", error);
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    const auto start = Clock::now();
    // Only the flushed variant syncs the file before the rename and the folder after it; the plain
    // one times the rename alone.
    if (flushed) SyncToDisk(temp);
    MoveIntoPlace(temp, outDir + "/clip.3gp", true);
    if (flushed) SyncToDisk(outDir);
    times.push_back(Seconds(Clock::now() - start) * 1000);
  }
  std::sort(times.begin(), times.end());
  // The middle of the 15 sorted times, index 7.
  return times[times.size() / 2];
}

int Flush(const std::string& outDir, size_t bytes) {
  fs::create_directories(outDir);
  // The flushed series runs first, then the plain one, each 15 rounds over the same clip.3gp.
  const double flushed = CommitMs(outDir, bytes, true), plain = CommitMs(outDir, bytes, false);
  std::printf("commit of a %zu-byte output: %.2f ms with the flushes, %.2f ms rename alone (medians of 15)\n", bytes,
              flushed, plain);
  return 0;
}

int main(int argc, char** argv) {
  // Every mode takes exactly three arguments; any other count prints the usage and returns 2.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s profiles|batch|add INPUT OUTDIR | decode INPUT THREADS | flush OUTDIR BYTES\n",
                 argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "decode") return Decode(argv[2], std::atoi(argv[3]));
  if (mode == "profiles") return Profiles(argv[2], argv[3]);
  if (mode == "batch") return Batch(argv[2], argv[3]);
  if (mode == "add") return Add(argv[2], argv[3]);
  // strtoull gives 0 for text that is not a number, which then times the commit of an empty file.
  if (mode == "flush") return Flush(argv[2], std::strtoull(argv[3], nullptr, 10));
  return 2;
}
