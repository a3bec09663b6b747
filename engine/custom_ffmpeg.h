// The transcoding engine: one instance per conversion task. Named options write its
// settings; later stages open inputs, create outputs and run the transcode.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_settings.h"
#include "engine/ffmpeg_exception.h"
#include "engine/orientation.h"
#include "medialib/frame_hooks.h"

namespace velmora {

struct RunState;
struct InputStream;
struct OutputStream;
struct DecodedUnit;
struct StageEvent;
struct HeldOutput;
class StagePipeline;

enum THookAction { haContinue, haIgnore, haStop };

// How many times a picture of the content size can be halved by the decoder (at most
// maxReduction) and still cover twice the output size in both directions.
int DecodeReduction(int maxReduction, int contentWidth, int contentHeight, int outputWidth, int outputHeight);

// The rate an output keeps when none is asked for: the input's (its average where the
// base rate is only a guess from a fine time base), divided evenly down to at most
// maxRate pictures a second.
Rational PlayableRate(AVRational real, AVRational average, int maxRate);
// The cap outputs get unless told otherwise: phones and H.263 play at most 30.
constexpr int kDefaultMaxAutoRate = 30;

// A picture offered to the custom hook: rows of 24-bit blue-green-red pixels.
struct TBitmap24 {
  int Width = 0, Height = 0, Stride = 0;
  uint8_t* Rows = nullptr;
};

class TCustomFFmpeg {
 public:
  using LogCallbackFn = std::function<void(TCustomFFmpeg&, int level, const std::string& text)>;
  using ProgressCallbackFn =
      std::function<void(TCustomFFmpeg&, int32_t frame, int32_t fps, int32_t durationMs,
                         float quality, float bitRate, int64_t sizeBytes, int32_t totalMs)>;
  using TerminateCallbackFn = std::function<void(TCustomFFmpeg&)>;
  using BeforeHookCallbackFn = std::function<void(TCustomFFmpeg&, int64_t pts, THookAction&)>;
  using CustomHookCallbackFn = std::function<void(TCustomFFmpeg&, TBitmap24& bitmap, int32_t frameNumber,
                                                  int64_t pts, bool& update, bool& stop)>;

  TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;
  virtual ~TCustomFFmpeg();

  EngineSettings Settings;

  // Run control. Owned by the engine's worker while it runs; StopRequested is the one
  // field other threads write, the flags are read by the component from any thread.
  std::atomic<bool> Running{false};
  std::atomic<bool> StopRequested{false};
  std::atomic<bool> Finished{false};
  std::atomic<bool> Terminated{false};
  std::atomic<bool> ExceptionRaised{false};
  std::string ExceptionMessage;  // written before Terminated is set, read after
  std::string LastError;         // reason of the last failed entry point
  int64_t ProgressIntervalUs = 500000;

  // Set by the component before a run; empty = not called.
  LogCallbackFn LogCallback;
  ProgressCallbackFn ProgressCallback;
  TerminateCallbackFn TerminateCallback;
  BeforeHookCallbackFn BeforeHookCallback;
  CustomHookCallbackFn CustomHookCallback;

  // Frame hook modules of this task ("vhook") and the per-picture hook state.
  medialib::FrameHookList FrameHookList;
  int32_t HookFrameNumber = 0;
  THookAction HookAction = haContinue;

  // Hook time ranges (microseconds), sorted by their end; the video path walks them
  // with HookRangeIndex.
  std::vector<std::pair<int64_t, int64_t>> HookRanges;
  int32_t HookRangeIndex = 0;
  void SetHookRanges(std::vector<std::pair<int64_t, int64_t>> ranges);

  // Restores every default after releasing what the previous task left. Does nothing
  // while the media libraries are not loaded.
  void ResetSettings();
  // The same for the settings only: the run flags stay, so a task in the middle of its
  // run can be set up again for another pass.
  void ResetOptions();
  // Frees every media object the engine holds. Safe to run twice.
  void ReleaseAll();

  // Options. Failures raise FFMpegException with the option's message.
  void SetOption(const char* name, const char* value);
  // Whether name is one of the engine's own options (not a generic library one).
  static bool IsEngineOption(const char* name);
  // Where an option acts: while an input is opened (its reader, decoders and time
  // stamps), on the outputs, or on both. Library options go by their descriptors.
  enum class OptionSide { Output, Input, Both };
  static OptionSide SideOfOption(const char* name);
  bool SetGenericOption(const char* name, const char* value);
  bool SetGenericOptionInt(const char* name, int64_t value);
  // Copies every applied generic option whose descriptor carries all of Flags from
  // Source (a holder) to Target (a real codec or format context).
  void ApplyOptNames(void* target, void* source, int flags) const;
  // Makes an asked video bit rate a limit: peak rate and buffer, unless the user gave them.
  void LimitVideoRate(AVCodecContext* c) const;
  // The average video bit rate the options asked for, bit/s; 0 when none.
  int64_t AskedVideoBitRate() const;
  int64_t ParseTime(const char* value, bool isDuration, const char* optionName) const;
  void SetRecordingTimeMs(int32_t ms);

  // The cores this task may use when the "threads" option is 0: its share, set by
  // whoever runs several tasks at once; 0 takes all the machine's. With more than one the
  // run goes in stages and gives threads to the codecs where they pay (thread_plan.cpp).
  int32_t AutoThreadCount = 0;
  // Threads of the run's stages besides the task's own (decoding, audio) while they run,
  // else 0: what the libraries log on them belongs to this task.
  std::array<std::atomic<pid_t>, 2> StageThreads{};
  bool RunsStageThread(pid_t tid) const { return tid != 0 && (StageThreads[0] == tid || StageThreads[1] == tid); }

  // Inputs. OpenInputFile returns false with LastError; it raises only for a stream of
  // a media type the libraries do not define.
  bool OpenInputFile(const std::string& fileName);
  // Lets go of the inputs' file descriptors until the run reads them again, so that a
  // queued task holds no open file.
  void ParkInputs();
  // A nil or empty name gives AV_CODEC_ID_NONE and true.
  bool FindCodec(const char* name, AVMediaType type, bool encoding, AVCodecID& id);
  void CheckInputKinds(bool& hasVideo, bool& hasAudio, bool& hasSubtitle) const;

  // Outputs. OpenOutputFile returns false with LastError and leaves nothing behind.
  bool OpenOutputFile(const std::string& fileName);
  // Add a stream to output FileIndex (registered or about to be); raise on failure.
  void NewVideoStream(int fileIndex);
  void NewAudioStream(int fileIndex);
  void NewSubtitleStream(int fileIndex);
  static bool HasResizingFilter(const std::string& description);
  // After the trailer: closes the output's file and puts it under its final name.
  // False with LastError when the rename fails (the temporary file is kept).
  bool CommitOutputFile(int index);
  // Checks a complete output before it gets its final name: a reason, or empty when it
  // is usable. Unset: no check.
  std::function<std::string(TCustomFFmpeg& sender, int fileIndex, const std::string& path)> VerifyOutputCallback;

  // The run: converts every opened input into every created output. Raises
  // FFMpegException on failure; a stop request ends it early with valid outputs.
  void Transcode();
  // Close the codecs a failed run left open; safe after any run.
  void CloseOpenEncoders();
  void CloseOpenDecoders();
  void ReleaseRunState();
  // Status line or progress event; Last after the trailers.
  void PrintReport(bool last);
  std::unique_ptr<RunState> Run;
  std::vector<AVCodecContext*> OpenEncoders, OpenDecoders;

  // Typed entry points of the converter component; each changes only its setting.
  void SetInputFormatName(const std::string& name);
  void SetOutputFormatName(const std::string& name);
  void SetAudioVolume(int32_t volume);
  void SetAudioSyncMethod(int32_t method) { Settings.AudioSyncMethod = method; }
  void SetVideoSyncMethod(int32_t method) { Settings.VideoSyncMethod = method; }
  void SetMuxMaxDelay(float seconds);
  void SetMuxPreload(float seconds);
  void SetYear(int32_t year);
  void SetTrack(int32_t track);
  void SetStartTime(int64_t us);
  void SetProgramId(int32_t id);
  void SetTitle(const std::string& text);
  void SetAuthor(const std::string& text);
  void SetCopyright(const std::string& text);
  void SetComment(const std::string& text);
  void SetGenre(const std::string& text);
  void SetAlbum(const std::string& text);

  // Target presets and video parameters.
  void SetTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm);
  void SetFrameRate(const char* value);
  void SetFrameSize(const char* value);
  void SetFrameAspectRatio(const char* value);
  // Sets the pad or crop bands that keep the shape of the input's picture (as shown:
  // sample aspect and display turn included) in the chosen frame size, with square
  // pixels; for FitMode::Inside the frame size is a box and becomes the size the
  // picture (less the user's crop) fits in. Call after the input is open and the frame
  // size is set; nothing happens with resizing filters, a copied stream, or bands
  // already given (crop bands count for a box).
  void FitPicture(FitMode mode);
  // The frame rate of the input's first video stream as PlayableRate gives it for this
  // cap; nothing changes without a video input.
  void KeepInputFrameRate(int maxRate);
  void SetCodecName(int slot, const char* value);

  // Engine log: a whole message to LogCallback, only when one is attached.
  bool LogEnabled() const { return static_cast<bool>(LogCallback); }
  void Log(int level, const std::string& text);

 private:
  // Opening an input (input_file.cpp); the steps that can fail return false with LastError.
  // Clears the settings that apply to one input only.
  void ConsumePerInputSettings();
  // Finds the forced decoders, opens a local file through our reader and the input
  // through its demuxer. ic and options stay the caller's to free.
  bool OpenDemuxer(const std::string& fileName, InputFile& entry, AVFormatContext*& ic, AVDictionary*& options);
  // Applies the program choice and input loop and reads the streams' parameters.
  bool ProbeInputStreams(const std::string& fileName, AVFormatContext* ic);
  // Copies what a stream holds into the pending settings, so outputs default to it.
  void TakeStreamSettings(AVStream* st, int index, const std::string& extension, AVCodecContext* decoder);
  void TakeVideoStreamSettings(AVStream* st, int index, const std::string& extension, AVCodecContext* decoder);
  // Registers the opened input with its time-stamp offset (timestamp: where it starts).
  void RecordInput(const std::string& fileName, AVFormatContext* ic, InputFile&& entry, int64_t timestamp);

  const AVStream* FirstInputVideoStream() const;

  // Setting up a run (transcode_setup.cpp).
  void SetupRun();
  // Input tables: one InputStream per stream of every input.
  void BuildInputTables();
  void MapStreams();
  void CheckStreamMaps() const;
  // The first unused input stream of the kind (within the chosen program), else the last
  // one of the kind; -1 when there is none.
  int FindSourceStream(AVMediaType type) const;
  void PrepareStream(OutputStream& ost, int tableIndex);
  void PrepareStreamCopy(OutputStream& ost, const InputStream& ist);
  // Crop, pad and scaler settings of an encoded video stream, and its filter graph.
  void PrepareVideoEncoding(OutputStream& ost, InputStream& ist);
  void ChooseDecodeReduction(InputStream& ist, const OutputStream& ost, int width, int height);
  // The two-pass statistics file of the stream: written in the first pass, read in the second.
  void OpenPassLog(OutputStream& ost, int tableIndex);
  // Refuses a second pass asked for less than its statistics allow.
  void CheckSecondPassRate(OutputStream& ost) const;
  void OpenCodecs();
  void OpenDecoder(InputStream& ist);
  // The muxers' descriptions of the outputs and the stream mapping.
  void DescribeOutputs();
  void CopyMetadataMaps();
  void WriteHeaders();

  // Threads (thread_plan.cpp). The cores the run may use; whether its loop can go in
  // stages (one input, no limit judged on the bytes written or the frames counted, no
  // filter graph, every output on its own input's clock); the threads of a codec.
  int TaskCores() const;
  bool StagesFit() const;
  int DecoderThreads(const InputStream& ist) const;
  int EncoderThreads(const OutputStream& ost) const;
  bool Staged = false;                // this run's loop goes in stages
  StagePipeline* Pipeline = nullptr;  // while it does

  // The packet loop (packet_loop.cpp).
  void PacketLoop();
  // The input file to read next: -1 when the loop ends (every output done, the duration
  // or size limit reached).
  int NextInputFile() const;
  // Reads a packet of the file and decodes it (failed: the stream whose decoding
  // failed); false at the end of the file.
  bool ReadAndDecode(int file, InputStream*& failed);
  void ReportDecodeError(const InputStream& ist);
  void ReportProgressWhenDue();
  // What the decoders still hold, at the end of the loop.
  void FlushDecoders();
  // The stream as reading and decoding see it (in stages: the decoding stage's copy).
  InputStream& DecodingView(int tableIndex);
  // A decoded unit, handed to the outputs now or (in stages) to the stage that converts it.
  void DeliverFrame(InputStream& ist, AVFrame* frame, AVPacket* pkt);
  void DeliverSubtitle(InputStream& ist, AVSubtitle& subtitle, AVPacket* pkt);
  void DeliverCopy(InputStream& ist, AVPacket* pkt);
  void DeliverStreamEnd(InputStream& ist);
  void UseFrame(InputStream& ist, AVFrame* frame, AVPacket* pkt);
  void UseStreamEnd(InputStream& ist);
  // The input file to read next, -1 when the loop is done; outputMin: the earliest
  // time any output stream still fed has reached, in seconds.
  int ChooseInputFile(double& outputMin) const;
  // Offset, scale and corrections of a demuxed packet's times.
  void CorrectTimeStamps(InputStream& ist, int file, AVPacket* pkt);
  // Puts a stream whose time jumps beyond the container's duration back where it should be.
  void CorrectTimeStampError(InputStream& ist, int file, AVPacket* pkt);
  // Moves the input's offset over a jump in its times (unless times are kept).
  void FollowDiscontinuity(InputStream& ist, int file, AVPacket* pkt);
  int OutputPacket(InputStream& ist, AVPacket* pkt);
  // A stream that is copied: its clock advances by the packet's duration.
  void AdvanceCopiedStream(InputStream& ist, const AVPacket* pkt);
  int DecodeSubtitle(InputStream& ist, AVPacket* pkt);
  // Hands every frame the decoder gives out to the outputs; false on a decoding error.
  bool ReceiveFrames(InputStream& ist, AVPacket* pkt);
  void TimeDecodedPicture(InputStream& ist, const AVFrame* frame);
  void OutputDecoded(InputStream& ist, AVFrame* frame, AVSubtitle* subtitle, AVPacket* pkt);
  void FeedOutputs(InputStream& ist, const DecodedUnit& unit);
  void CopyPacket(OutputStream& ost, InputStream& ist, const AVPacket* pkt);
  void FlushEncoders(InputStream& ist);
  int EncodeAndWrite(OutputStream& ost, const AVFrame* frame);
  void WriteFrame(OutputStream& ost, AVPacket* pkt);

  // The loop in stages (staged_loop.cpp).
  void StagedPacketLoop();
  void PreparePipeline(StagePipeline& pipeline) const;
  InputStream& StageDecodingView(int tableIndex);
  void RunDecodingStage();
  // Runs a step of the decoding stage; its exception is handed on in the loop's order.
  void HandOnFailure(const std::function<void()>& step);
  void ReadPackets();
  StageEvent UnitEvent(int kind, const InputStream& ist, const AVPacket* pkt);
  void HandOnFrame(InputStream& ist, AVFrame* frame, AVPacket* pkt);
  void HandOnSubtitle(InputStream& ist, AVSubtitle& subtitle, AVPacket* pkt);
  void HandOnCopy(InputStream& ist, AVPacket* pkt);
  void HandOnStreamEnd(InputStream& ist);
  // The run's thread until reading is over: true when the input ended it, false when the
  // loop ended here (a stop, a limit).
  bool UseIterations();
  void UseEvent(StageEvent& e);
  void UseUnit(StageEvent& e);
  // Work of the run's thread, held back behind the audio stage's unwritten work.
  void OnRunThread(const std::function<void()>& work);
  void HandToAudioStage(StageEvent&& e);
  // Writes the held outputs that are ready; all: every one, waiting for the audio stage.
  void WriteHeld(bool all);
  void WriteHeldOutput(HeldOutput& held);
  void RunAudioStage();

  // Video (video_preprocess.cpp, video_out.cpp).
  AVFrame* PreProcessVideoFrame(InputStream& ist, AVFrame* picture);
  // Whether the hook modules run on the picture at pts (HookAction).
  void DecideHookAction(int64_t pts);
  // The picture turned by the stream's display matrix (into the hooks' working picture).
  AVFrame* TurnUpright(InputStream& ist, AVFrame* stored);
  // Offers the picture to the custom hook as blue-green-red and takes its drawing back.
  void RunCustomHook(AVFrame* copy, int64_t pts);
  void DoVideoOut(OutputStream& ost, InputStream& ist, AVFrame* picture, int& frameSize);
  // Writes the constant-rate stream's waiting picture for the frames up to its end.
  void FlushHeldPicture(OutputStream& ost, InputStream& ist);
  void WriteHeld(OutputStream& ost, AVFrame* picture, int64_t end, int& frameSize);
  // Encodes one picture n times from the stream's next frame time on.
  void WritePicture(OutputStream& ost, AVFrame* picture, int64_t n, int& frameSize);
  // A picture that cannot be written: raises with ExitOnError, else logs.
  void PictureFailed(const char* message);
  // Remakes the stream's scaler when the source picture's size or format changed.
  bool FollowScalerSource(OutputStream& ost, const AVFrame* source, int innerWidth, int innerHeight);
  double GetSyncIpts(const OutputStream& ost) const;
  // An encoded stream's frames (video) or samples (audio) before the duration limit;
  // INT64_MAX without one. Each stream is cut at its own limit.
  int64_t UnitsBeforeLimit(const OutputStream& ost) const;
  // Whether the encoded stream holds all it may before the duration limit (audio
  // counts what waits in its FIFO).
  bool ReachedLimit(const OutputStream& ost) const;
  int SetupFilters(InputStream& ist, OutputStream& ost);
  // The filter graph's source ("src", the decoder's pictures) and sink ("out").
  bool MakeFilterEnds(InputStream& ist, AVPixelFormat outputFormat, int width, int height);
  bool PrepareOutputPicture(OutputStream& ost);

  // Audio (audio_out.cpp).
  void DoAudioOut(OutputStream& ost, InputStream& ist, const uint8_t* samples, int size);
  // Samples the stream may still take before the duration limit (FIFO counted).
  int64_t RoomBeforeLimit(const OutputStream& ost) const;
  // Keeps the stream on its sync clock: drops or pads the block at a large drift, else
  // stretches the resampler; without sync it follows the input clock. False when
  // nothing of the block is left.
  bool SyncAudioClock(OutputStream& ost, InputStream& ist, const uint8_t*& samples, int& size);
  // Drops the block's first samples (byteDelta < 0) or puts silence before it.
  bool ShiftAudioBlock(InputStream& ist, double delta, int64_t byteDelta, const uint8_t*& samples, int& size);
  // The block in the encoder's format and rate in ost.ConvertData: the number of
  // samples, negative after a logged failure.
  int ConvertAudio(OutputStream& ost, const uint8_t* samples, int inSamples);
  // Encodes what the FIFO holds in whole encoder frames (all of it for encoders that take any size).
  void EncodeFifoFrames(OutputStream& ost);
  void FlushAudioFifo(OutputStream& ost);

  // Subtitles and the end of a run (run_end.cpp).
  void DoSubtitleOut(OutputStream& ost, InputStream& ist, AVSubtitle* subtitle, int64_t pts);
  void EndRun();

  // Reports (progress_report.cpp).
  void WriteVideoStats(OutputStream& ost, int frameSize);
  // The closing summary of sizes.
  void LogSizeSummary(int64_t totalSize);

  // Outputs (output_file.cpp, output_streams.cpp, option_table.cpp).
  void AddBitstreamFilter(const char* optionName, const char* value);
  void ReleaseOutputFile(OutputFile& file);
  bool CreateOutputStreams(int fileIndex);
  bool OpenOutputIo(OutputFile& file, const std::string& fileName);
  // Creates the temporary file of a local output when the run starts; raises on failure.
  void CreateOutputIo(int index);
  void ApplyMetadata(AVFormatContext* oc);
  // With KeepInputDate: the committed file gets the first input file's modification
  // time. A failure is logged; the conversion stands.
  void KeepInputModificationTime(const OutputFile& file);
  // The encoder named, or the container's default for the kind; raises for a bad name.
  const AVCodec* ChooseEncoder(AVMediaType type, const std::string& name, const AVFormatContext* oc, AVCodecID& id);
  OutputStreamSetup& AddOutputStream(int fileIndex, const AVCodec* codec, AVMediaType type);
};


}  // namespace velmora
