/*
 * Writes a raw HTTP answer through the caller's AnswerWriter, with the faults the knobs ask for.
 * writeReleaseAnswer chooses between a forced status, a 404 and streamFile, which sends the head
 * and then feeds the file and its padding through one BodyWriter. A false result from a body write
 * ends the answer at once, without the closing chunk.
 */
#include "standins/release-server/release_answer.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tessel::standins::release {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPieceBytes = 65536;

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// Fields come without line ends; this adds them, the Connection field and the blank line that ends
// the head.
std::string head(int status, const std::vector<std::string>& fields) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const std::string& field : fields) text += field + "\r\n";
  return text + "Connection: close\r\n\r\n";
}

// Sends body pieces, chunked or plain, and holds back everything past a stall point.
class BodyWriter {
 public:
  // Keeps references only, so the fault and both functions must outlive the writer, as
  // streamFile's own parameters do.
  BodyWriter(const ReleaseFault& fault, const AnswerWriter& write, const std::function<bool()>& stopping)
      : fault_(fault), write_(write), stopping_(stopping) {}

  // False once nothing more may be sent (client gone, or stalled until the server stopped).
  bool send(std::string piece) {
    // With stallAfter 100000, the first 65536-byte piece goes out whole and the second is cut to
    // 34464 bytes. Callers must stop after false: until then sent_ is below the stall point, so
    // the subtraction cannot wrap.
    if (fault_.stallAfter && sent_ + piece.size() >= *fault_.stallAfter) {
      piece.resize(*fault_.stallAfter - sent_);
      // An empty piece must not be sent, since in chunked form it would be the zero-size chunk
      // that ends the body.
      if (!piece.empty()) sendPiece(piece);
      while (!stopping_()) std::this_thread::sleep_for(50ms);
      return false;
    }
    return sendPiece(piece);
  }

  void end() {
    if (fault_.length == ReleaseFault::Length::chunked) write_("0\r\n\r\n");
  }

 private:
  bool sendPiece(const std::string& piece) {
    // Counts body bytes without the chunk framing, so a stall point means the same place in both
    // forms.
    sent_ += piece.size();
    if (fault_.length != ReleaseFault::Length::chunked) return write_(piece);
    char size[32];
    // Chunk sizes are hexadecimal: a 65536-byte piece is announced as "10000".
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return write_(size) && write_(piece) && write_("\r\n");
  }

  const ReleaseFault& fault_;
  const AnswerWriter& write_;
  const std::function<bool()>& stopping_;
  std::uint64_t sent_ = 0;
};

std::string lengthField(const ReleaseFault& fault, std::uint64_t bodyBytes) {
  switch (fault.length) {
    case ReleaseFault::Length::chunked:
      return "Transfer-Encoding: chunked";
    case ReleaseFault::Length::given:
      return "Content-Length: " + std::to_string(fault.givenLength);
    case ReleaseFault::Length::exact:
      break;
  }
  return "Content-Length: " + std::to_string(bodyBytes);
}

void streamFile(const std::filesystem::path& file, const ReleaseFault& fault, const AnswerWriter& write,
                const std::function<bool()>& stopping) {
  std::uint64_t fileBytes = std::filesystem::file_size(file);
  // The min keeps the unsigned subtraction from wrapping when more bytes are to be missing than
  // the file has.
  std::uint64_t kept = fileBytes - std::min(fault.missingBytes, fileBytes);
  // The exact length describes the changed body: a 1000-byte file with 100 missing and 50 extra
  // bytes announces 950.
  std::vector<std::string> fields = {"Content-Type: application/octet-stream", lengthField(fault, kept + fault.extraBytes)};
  if (fault.location) fields.push_back("Location: " + *fault.location);
  if (!write(head(200, fields))) return;
  BodyWriter body(fault, write, stopping);
  std::ifstream in(file, std::ios::binary);
  std::string piece(kPieceBytes, '\0');
  for (std::uint64_t offset = 0; offset < kept;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, kept - offset));
    piece.resize(want);
    if (!in.read(piece.data(), static_cast<std::streamsize>(want))) return;
    // The position counts from the start of the file: 70000 falls into the second piece at index
    // 4464, where the lowest bit is toggled. A position at or beyond `kept` changes nothing.
    if (fault.flipBitAt && *fault.flipBitAt >= offset && *fault.flipBitAt < offset + want) {
      piece[*fault.flipBitAt - offset] ^= 1;
    }
    offset += want;
    if (!body.send(piece)) return;
  }
  for (std::uint64_t extra = fault.extraBytes; extra > 0;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, extra));
    extra -= want;
    if (!body.send(std::string(want, 'x'))) return;
  }
  body.end();
}

}  // namespace

std::optional<std::filesystem::path> servedFile(const std::filesystem::path& root, std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with('/')) return std::nullopt;
  std::filesystem::path file = root;
  // Takes one segment per turn, so "/a/b" adds "a" and then "b" to the root, while "/" and "/a/"
  // are refused for their empty last segment.
  for (std::string_view rest = path.substr(1);;) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    file /= std::string(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

void writeReleaseAnswer(const std::filesystem::path& root, std::string_view target, const ReleaseFault& fault,
                        const AnswerWriter& write, const std::function<bool()>& stopping) {
  // A forced status wins before any file lookup, so it also answers for targets that name no file,
  // and the body faults play no part.
  if (fault.status) {
    std::vector<std::string> fields = {"Content-Length: 0"};
    if (fault.location) fields.push_back("Location: " + *fault.location);
    write(head(*fault.status, fields));
    return;
  }
  auto file = servedFile(root, target);
  if (!file) {
    write(head(404, {"Content-Length: 0"}));
    return;
  }
  streamFile(*file, fault, write, stopping);
}

}  // namespace tessel::standins::release
