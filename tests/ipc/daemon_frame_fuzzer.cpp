// libFuzzer target: any bytes as what one connection receives, split into frames by the frame reader in
// pieces of the size the input's first byte chooses, and each frame decoded as the daemon decodes a call
// and as the host decodes the daemon's messages. Crashes, sanitizer reports, a split that reads other
// frames than the whole stream does, and a decoded call or message that does not read back the same from
// its own encoding are findings.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ipc/daemon_protocol.h"

namespace {

struct Read {
  std::vector<QByteArray> frames;
  bool broken = false;
};

void takeFrames(ipc::FrameReader& reader, Read& read) {
  QByteArray payload;
  for (;;) {
    const ipc::FrameReader::Status status = reader.next(&payload);
    if (status == ipc::FrameReader::Status::NeedMore) return;
    if (status == ipc::FrameReader::Status::Error) {
      read.broken = true;
      return;
    }
    read.frames.push_back(payload);
  }
}

void check(bool holds) {
  if (!holds) std::abort();
}

void decodeCall(const QByteArray& payload, bool allowTestOperations) {
  const std::optional<ipc::Call> call = ipc::decodeCall(payload, allowTestOperations);
  if (!call) return;
  const std::optional<ipc::Call> back = ipc::decodeCall(ipc::encodeCall(*call), allowTestOperations);
  check(back && back->op == call->op && back->id == call->id && back->texts == call->texts &&
        back->ints == call->ints);
}

void decodeMessage(const QByteArray& payload) {
  const std::optional<ipc::DaemonMessage> message = ipc::decodeDaemonMessage(payload);
  if (!message) return;
  if (message->kind == ipc::DaemonMessage::Kind::Log) {
    const auto back = ipc::decodeDaemonMessage(ipc::encodeLog(message->text.value_or(QString())));
    check(back && back->kind == message->kind &&
          back->text.value_or(QString()) == message->text.value_or(QString()));
  } else if (message->error) {
    const auto back = ipc::decodeDaemonMessage(ipc::encodeErrorReply(message->id, *message->error));
    check(back && back->kind == message->kind && back->id == message->id && back->error == message->error);
  } else {
    const auto back = ipc::decodeDaemonMessage(ipc::encodeReply(message->id, message->text));
    check(back && back->kind == message->kind && back->id == message->id && back->text == message->text &&
          !back->error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const qsizetype piece = 1 + data[0];
  const QByteArray stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

  Read whole;
  ipc::FrameReader wholeReader;
  wholeReader.append(stream);
  takeFrames(wholeReader, whole);

  Read pieces;
  ipc::FrameReader pieceReader;
  for (qsizetype at = 0; at < stream.size() && !pieces.broken; at += piece) {
    pieceReader.append(stream.mid(at, piece));
    takeFrames(pieceReader, pieces);
  }
  check(pieces.frames == whole.frames && pieces.broken == whole.broken);

  for (const QByteArray& payload : whole.frames) {
    decodeCall(payload, false);
    decodeCall(payload, true);
    decodeMessage(payload);
  }
  return 0;
}
