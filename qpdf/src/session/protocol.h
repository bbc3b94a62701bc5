#ifndef QPDF_SESSION_PROTOCOL_H
#define QPDF_SESSION_PROTOCOL_H

// What the widget and its engine helpers say to each other: small binary
// messages over a byte stream, each a frame of its own length, tagged with
// the protocol's version. Operating-system handles (the document's file, an
// image's shared memory) travel beside the message that names them.
//
// Neither side trusts the other: decoding checks every count against the
// bytes that are really there, every index against what it indexes, every
// number against its range, and answers false for anything malformed.

#include "jobs.h"

#include "../platform/process.h"
#include "../platform/sandbox.h"

#include <QByteArray>

namespace qpdf::session::protocol {

constexpr quint32 kMagic = 0x46445054; // "TPDF"
constexpr quint16 kVersion = 5;
// A frame is at most this long either way (see platform::kMaxFrameBytes).
constexpr quint32 kMaxFrameBytes = platform::kMaxFrameBytes;
// Bytes before the payload: length, magic, version, type.
constexpr int kHeaderBytes = 12;
static_assert(kHeaderBytes - 4 == int(platform::kMinFrameBytes), "a frame holds at least its header");

enum class Type : quint16 {
    // To the helper.
    Hello = 1,      // the widget's side of the handshake
    Run = 2,        // run a job; Open carries the file, Tile and PrintBand the image memory
    Close = 3,      // forget a document
    Focus = 4,      // where the reader is, for which recordings to keep
    Trim = 5,       // give freed memory back to the system
    // From the helper.
    Ready = 101,    // the helper's side of the handshake: locked down, waiting
    Done = 102,     // a job's result (an image is in the memory that came with the job)
};

// The helper's lockdown, as it reports it (platform::SandboxFlag).
using platform::SandboxFlag;

struct Hello
{
    quint16 version = kVersion;
    // The helpers the widget runs side by side: each keeps this share of
    // the memory the engine may hold on to between jobs.
    quint16 helpers = 1;
};

struct Ready
{
    quint16 version = kVersion;
    quint32 sandbox = 0;
    QString notes; // what could not be locked down, and why
};

struct Focus
{
    DocumentId document = 0;
    int page = 0;
};

// The frame's type, once its header has been checked; false for a frame
// that is not one of ours (wrong magic, version, length or type).
bool peek(const QByteArray &frame, Type *type);

QByteArray encode(const Hello &hello);
QByteArray encode(const Ready &ready);
QByteArray encodeRun(const Job &job);
QByteArray encodeClose(DocumentId document);
QByteArray encode(const Focus &focus);
QByteArray encodeTrim();
// A result, without its image (that is in the job's memory already).
QByteArray encodeDone(const Result &result);

bool decode(const QByteArray &frame, Hello *hello);
bool decode(const QByteArray &frame, Ready *ready);
bool decodeRun(const QByteArray &frame, Job *job);
bool decodeClose(const QByteArray &frame, DocumentId *document);
bool decode(const QByteArray &frame, Focus *focus);
bool decodeDone(const QByteArray &frame, Result *result);

// The length a frame announces in its first four bytes (the bytes that
// follow them); 0 when it is out of range.
quint32 frameLength(const char header[4]);

} // namespace qpdf::session::protocol

#endif
