/*
 * Turns a batch's jobs into a CSV or JSON Lines report and writes it beside its final path,
 * renaming it into place only after the text is complete and synced. ReportPath and ReportProblem
 * run before any conversion, so a bad report path stops the request early. Every text field goes
 * through EscapeInvalidUtf8 first, then CSV quoting or JSON escaping, so any byte in a file name
 * still reaches the report.
 */
#include "cli/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "converter/av_converter.h"

namespace fs = std::filesystem;

namespace velmora::cli {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "out/r.csv" gives "out", "/r.csv" gives "/" and "r.csv" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Length of the UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
  // continuation byte or a lead of 0xF8 and above gives 0.
  const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  const uint32_t first = n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
  uint32_t code = first;
  for (size_t k = 1; k < n; ++k) code = (code << 6) | (byte(i + k) & 0x3F);
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // least[n] is the smallest code that needs n bytes: C0 80 decodes to 0, below 0x80, so it is
  // refused as overlong.
  if (n > 1 && (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) return 0;
  return n;
}

double Seconds(const Job& job) {
  // A job whose end is not after its start reports 0 seconds rather than a negative time.
  if (job.Ended < job.Started) return 0;
  return std::chrono::duration<double>(job.Ended - job.Started).count();
}

// The output and its size in bytes: a completed conversion's, or the one a skipped
// file already had; size -1 for none.
std::pair<std::string, long long> OutputOf(const Job& job) {
  // Any other outcome, or an output whose size cannot be read, gives an empty output and no size.
  if (job.State != Outcome::Completed && job.State != Outcome::Skipped) return {"", -1};
  std::error_code ec;
  const auto size = fs::file_size(job.Output, ec);
  if (ec) return {"", -1};
  return {job.Output, static_cast<long long>(size)};
}

std::string CsvText(const std::vector<Job>& jobs) {
  std::string text = "input,status,output,size,seconds,reason\n";
  char seconds[32];
  for (const Job& job : jobs) {
    const auto [output, size] = OutputOf(job);
    std::snprintf(seconds, sizeof seconds, "%.2f", Seconds(job));
    text += CsvField(job.Input) + "," + OutcomeText(job.State) + "," + CsvField(output) + "," +
            (size >= 0 ? std::to_string(size) : "") + "," + seconds + "," + CsvField(job.Message) + "\n";
  }
  return text;
}

std::string JsonLinesText(const std::vector<Job>& jobs) {
  std::string text;
  char seconds[32];
  for (const Job& job : jobs) {
    const auto [output, size] = OutputOf(job);
    std::snprintf(seconds, sizeof seconds, "%.2f", Seconds(job));
    // OutcomeText words need no escaping, so status is quoted directly; unlike the table, refused
    // stays apart from failed.
    text += "{\"input\":" + JsonString(job.Input) + ",\"status\":\"" + OutcomeText(job.State) +
            "\",\"output\":" + (size >= 0 ? JsonString(output) : "null") +
            ",\"size\":" + (size >= 0 ? std::to_string(size) : "null") + ",\"seconds\":" + seconds +
            ",\"reason\":" + JsonString(job.Message) + "}\n";
  }
  return text;
}

bool WriteAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write cut short by a signal is tried again; a write of 0 bytes counts as failure so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ReportPath(const std::string& pattern, int shardPart) {
  std::string path = pattern;
  // Every "%K" is replaced, so "r-%K.csv" for part 3 becomes "r-3.csv".
  for (size_t at = path.find("%K"); at != std::string::npos; at = path.find("%K", at + 1))
    path.replace(at, 2, std::to_string(shardPart));
  return path;
}

std::string ReportProblem(const std::string& path, const std::vector<std::string>& inputs) {
  if (path.empty() || EndsWith(path, "/")) return "it names no file";
  const std::string folder = FolderOf(path);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return "the folder '" + folder + "' does not exist";
  // The folder must be writable and searchable, since the temporary file is created and renamed
  // there.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return "the folder '" + folder + "': " + std::strerror(errno);
  if (fs::is_directory(path, ec)) return "it is a folder";
  // Paths are compared by key, so a report spelled differently from an input but naming the same
  // file is still refused.
  const std::string key = PathKey(PlainFilePath(path));
  for (const std::string& input : inputs)
    if (PathKey(PlainFilePath(input)) == key) return "it is one of the input files";
  return "";
}

bool WriteReport(const std::string& path, const std::vector<Job>& jobs, std::string& error) {
  const std::string text = EndsWith(path, ".jsonl") ? JsonLinesText(jobs) : CsvText(jobs);
  const std::string name = path.substr(path.rfind('/') + 1);
  // The temporary file sits in the same folder so the rename stays on one filesystem; the name is
  // cut to 150 characters and mkostemp fills the XXXXXX.
  std::string temp = FolderOf(path) + "/." + name.substr(0, 150) + ".velmora-report-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkostemp creates the file readable only by its owner; the report gets ordinary 0644
  // permissions.
  fchmod(fd, 0644);
  const bool written = WriteAllTo(fd, text) && fsync(fd) == 0;
  // errno is saved before close, which may change it.
  const int writeError = errno;
  close(fd);
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = std::strerror(written ? errno : writeError);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string EscapeInvalidUtf8(const std::string& text) {
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = Utf8Length(text, i)) {
      kept.append(text, i, n);
      i += n;
      continue;
    }
    char escaped[8];
    // Each byte that starts no valid sequence becomes four characters, so 0xFF shows as "\xFF",
    // and the scan moves on by one byte.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i++]));
    kept += escaped;
  }
  return kept;
}

std::string CsvField(const std::string& raw) {
  const std::string text = EscapeInvalidUtf8(raw);
  // Quoting is needed for a comma, quote, CR or LF, or a leading or trailing space; inner quotes
  // double, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos && (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string JsonString(const std::string& raw) {
  const std::string text = EscapeInvalidUtf8(raw);
  std::string json = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace velmora::cli
