/*
 * Turns a checkpoint into a byte sequence and back: a fixed header, then the arrays one after
 * another, then a SHA-256 over everything before it. The file writer and the in-memory one share
 * one field check and one serialiser, and differ just in where the pieces go. Reading a file
 * gathers its bytes under a size limit and hands them to the parser, which checks magic, format
 * and checksum before it looks at the fields. Ordinary failures come back as text, with an empty
 * optional for success, while digest failures throw.
 */
#include "nebrix/io/checkpoint_file.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <functional>
#include <set>

#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/input_file.hpp"

namespace nebrix {

namespace {

constexpr char kMagic[8] = {'N', 'B', 'X', 'C', 'K', 'P', 'T', '\x1a'};
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kMaxText = 64;
// These numbers are stored in front of each array, so renumbering them changes the format. The
// parser's range check also needs them to stay contiguous from Doubles to Bytes.
enum Kind : unsigned char { Doubles = 1, Integers = 2, Bytes = 3 };

// Lowest byte first, whatever the machine's own order: 0x0102 in two bytes becomes 02 01. Bits
// above the given width are dropped silently, so callers must bound the value first.
void putUnsigned(std::string& out, std::uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out += static_cast<char>((value >> (8 * b)) & 0xff);
}

// The length has a single byte, so text over 255 bytes would be stored with a wrong length. The
// kMaxText checks keep it at 64 or less.
void putText(std::string& out, const std::string& text) {
    putUnsigned(out, text.size(), 1);
    out += text;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext newDigest() {
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    return context;
}

std::string finishDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Lower case only: a digest with 'A' to 'F' is refused, both on writing and on reading.
bool isHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool goodName(const std::string& name) { return !name.empty() && name.size() <= kMaxText; }

// Writes pieces to the file and to the digest together; large arrays go in
// slices so that a checkpoint never needs a second copy of its arrays.
class Sink {
public:
    // The callback is held by reference, so it must outlive the sink.
    explicit Sink(const std::function<void(const std::string&)>& out) : out_(out), digest_(newDigest()) {}
    void write(const std::string& piece) {
        if (EVP_DigestUpdate(digest_.get(), piece.data(), piece.size()) != 1) throw std::bad_alloc();
        out_(piece);
    }
    // The bit_cast needs T to be 8 bytes wide, and it keeps doubles exact, including -0.0 and NaN
    // bits. 40000 values go out as slices of 16384, 16384 and 7232; an empty array writes nothing.
    template <typename T>
    void writeWords(const std::vector<T>& values) {
        constexpr std::size_t kSlice = 1 << 14;
        std::string piece;
        for (std::size_t k = 0; k < values.size(); k += kSlice) {
            piece.clear();
            const std::size_t end = std::min(values.size(), k + kSlice);
            for (std::size_t i = k; i < end; ++i) putUnsigned(piece, std::bit_cast<std::uint64_t>(values[i]), 8);
            write(piece);
        }
    }
    // This finalises the context, so call it once, after the last write.
    std::string digest() { return finishDigest(digest_.get()); }

private:
    const std::function<void(const std::string&)>& out_;
    DigestContext digest_;
};

std::string arrayHead(Kind kind, const std::string& name, std::uint64_t count) {
    std::string head;
    putUnsigned(head, kind, 1);
    putText(head, name);
    putUnsigned(head, count, 8);
    return head;
}

// Reads from bytes, never past their end.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    std::size_t left() const { return bytes_.size() - at_; }
    bool take(std::size_t count, std::string_view& out) {
        // Comparing with what is left, rather than adding count to at_, cannot overflow for a huge
        // count. On failure the position and out stay as they were.
        if (count > left()) return false;
        out = bytes_.substr(at_, count);
        at_ += count;
        return true;
    }
    bool unsignedValue(int bytes, std::uint64_t& value) {
        std::string_view raw;
        if (!take(static_cast<std::size_t>(bytes), raw)) return false;
        value = 0;
        // Without the unsigned char cast, a byte of 0x80 or more could be sign-extended and would
        // set all the higher bits.
        for (int b = 0; b < bytes; ++b) value |= std::uint64_t{static_cast<unsigned char>(raw[b])} << (8 * b);
        return true;
    }
    // If the length byte is there but the text is short, the cursor has already moved past the
    // length, so a failed read should end the parse.
    bool text(std::string& out) {
        std::uint64_t length = 0;
        std::string_view raw;
        if (!unsignedValue(1, length) || !take(length, raw)) return false;
        out.assign(raw);
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

template <typename T>
void readWords(std::string_view raw, std::vector<T>& values) {
    // The caller passes a whole number of 8-byte words; a remainder would be ignored.
    values.resize(raw.size() / 8);
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= std::uint64_t{static_cast<unsigned char>(raw[k * 8 + b])} << (8 * b);
        values[k] = std::bit_cast<T>(bits);
    }
}

}  // namespace

namespace {

std::optional<std::string> checkFields(const CheckpointFile& c) {
    if (!isHexDigest(c.sceneSha256)) return std::string("checkpoint: the scene's SHA-256 is not 64 hex digits.");
    if (c.programVersion.empty() || c.programVersion.size() > kMaxText)
        return std::string("checkpoint: the program version must be 1 to 64 bytes.");
    if (c.step < 0) return std::string("checkpoint: the step must not be negative.");
    const std::size_t arrays = c.doubles.size() + c.integers.size() + c.bytes.size();
    if (arrays > kMaxCheckpointArrays) return std::string("checkpoint: too many arrays.");
    std::set<std::string> names;
    for (const auto& [name, values] : c.doubles) names.insert(name);
    for (const auto& [name, values] : c.integers) names.insert(name);
    for (const auto& [name, values] : c.bytes) names.insert(name);
    // Names must be unique across all three kinds, not just within one: "u" as both doubles and
    // integers gives one name for two arrays. The parser keeps one set of names too and would
    // refuse such a file.
    if (names.size() != arrays) return std::string("checkpoint: two arrays share a name.");
    for (const auto& name : names)
        if (!goodName(name)) return "checkpoint: the array name '" + name + "' must be 1 to 64 bytes.";
    return std::nullopt;
}

// Expects fields that checkFields has passed: the one-byte text lengths, the unsigned cast of the
// step and the four-byte array count rely on its bounds. The order here is the format, and
// parseCheckpoint must follow it exactly.
void writeFields(const CheckpointFile& c, const std::function<void(const std::string&)>& out) {
    const std::size_t arrays = c.doubles.size() + c.integers.size() + c.bytes.size();
    Sink sink(out);
    std::string head(kMagic, sizeof kMagic);
    putUnsigned(head, kCheckpointFormat, 4);
    head += c.sceneSha256;
    putText(head, c.programVersion);
    putUnsigned(head, static_cast<std::uint64_t>(c.step), 8);
    putUnsigned(head, arrays, 4);
    sink.write(head);
    for (const auto& [name, values] : c.doubles) {
        sink.write(arrayHead(Doubles, name, values.size()));
        sink.writeWords(values);
    }
    for (const auto& [name, values] : c.integers) {
        sink.write(arrayHead(Integers, name, values.size()));
        sink.writeWords(values);
    }
    for (const auto& [name, values] : c.bytes) {
        sink.write(arrayHead(Bytes, name, values.size()));
        sink.write(values);
    }
    // The digest goes straight to out, not through the sink, because it covers just the bytes
    // before it.
    out(sink.digest());
}

}  // namespace

std::optional<std::string> writeCheckpoint(const std::string& path, const CheckpointFile& c) {
    // Checked before the output is opened, so a refused checkpoint never gets as far as the file.
    if (auto why = checkFields(c)) return why;
    AtomicOutputFile file;
    if (auto why = file.open(path)) return why;
    writeFields(c, [&](const std::string& piece) { file.write(piece); });
    return file.commit();
}

std::optional<std::string> formatCheckpoint(const CheckpointFile& c, std::string& bytes) {
    if (auto why = checkFields(c)) return why;
    std::string out;
    writeFields(c, [&](const std::string& piece) { out += piece; });
    // The caller's bytes are replaced only once the whole checkpoint has been formatted.
    bytes = std::move(out);
    return std::nullopt;
}

std::optional<std::string> readCheckpoint(const std::string& path, CheckpointFile& c, std::uint64_t maxBytes) {
    InputFile in;
    if (auto why = in.open(path)) return "cannot read the checkpoint " + path + ": " + *why + ".";
    std::string bytes;
    // The size hint merely saves reallocations. One above the limit is not reserved, and the loop
    // finds the real size.
    if (in.sizeHint() <= maxBytes) bytes.reserve(in.sizeHint());
    while (!in.atEnd()) {
        if (bytes.size() > maxBytes)
            return "the checkpoint " + path + " is larger than a checkpoint of this run can be (" +
                   std::to_string(maxBytes) + " bytes).";
        // One byte past the bound tells a file that is too large.
        const std::uint64_t want = std::min<std::uint64_t>(maxBytes - bytes.size(), 1 << 24) + 1;
        if (auto why = in.readMore(bytes, static_cast<std::size_t>(want)))
            return "cannot read the checkpoint " + path + ": " + *why + ".";
    }
    // Repeated after the loop because the last read may pass the limit and reach the end at once,
    // which skips the check inside.
    if (bytes.size() > maxBytes)
        return "the checkpoint " + path + " is larger than a checkpoint of this run can be (" +
               std::to_string(maxBytes) + " bytes).";
    in.close();
    return parseCheckpoint(bytes, c, "the checkpoint " + path, "the file " + path);
}

std::optional<std::string> parseCheckpoint(std::string_view bytes, CheckpointFile& c, const std::string& what,
                                           const std::string& file) {
    const std::string damaged = what + " is damaged or cut short";
    Cursor cursor(bytes);
    std::string_view magic;
    if (!cursor.take(sizeof kMagic, magic) || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0)
        return file + " is not a checkpoint of this program.";
    std::uint64_t format = 0;
    if (!cursor.unsignedValue(4, format)) return damaged + ".";
    // Tested before the checksum, so a file of another format is reported as such and not as
    // damaged.
    if (format != kCheckpointFormat)
        return what + " is of format " + std::to_string(format) + "; this program reads format " +
               std::to_string(kCheckpointFormat) + ".";
    // Magic, format and digest need 44 bytes. A 20-byte input would otherwise make the subtraction
    // below wrap around.
    if (bytes.size() < kDigestSize + sizeof kMagic + 4) return damaged + ".";
    const std::string_view body(bytes.data(), bytes.size() - kDigestSize);
    {
        DigestContext digest = newDigest();
        if (EVP_DigestUpdate(digest.get(), body.data(), body.size()) != 1) throw std::bad_alloc();
        if (finishDigest(digest.get()) != bytes.substr(body.size()))
            return damaged + " (its checksum does not match).";
    }

    // Filled separately so that c stays untouched unless the whole parse succeeds.
    CheckpointFile read;
    Cursor fields(body);
    std::string_view skipped, scene;
    std::uint64_t step = 0, arrays = 0;
    // Cannot fail, since the size check above leaves at least these 12 bytes in the body.
    fields.take(sizeof kMagic + 4, skipped);
    if (!fields.take(64, scene) || !fields.text(read.programVersion) || !fields.unsignedValue(8, step) ||
        !fields.unsignedValue(4, arrays))
        return damaged + ".";
    read.sceneSha256.assign(scene);
    // The version within the bounds the writer keeps to: what is read can be written again.
    if (!isHexDigest(read.sceneSha256) || read.programVersion.empty() || read.programVersion.size() > kMaxText ||
        step > static_cast<std::uint64_t>(INT64_MAX) ||
        arrays > kMaxCheckpointArrays)
        return damaged + " (its header is out of bounds).";
    read.step = static_cast<std::int64_t>(step);
    std::set<std::string> names;
    for (std::uint64_t a = 0; a < arrays; ++a) {
        std::uint64_t kind = 0, count = 0;
        std::string name;
        if (!fields.unsignedValue(1, kind) || !fields.text(name) || !fields.unsignedValue(8, count))
            return damaged + ".";
        if (!goodName(name) || !names.insert(name).second) return damaged + " (an array's name is bad or repeated).";
        // An unknown kind gets width 8 here, but the next line refuses it before the width is
        // used.
        const std::uint64_t width = kind == Bytes ? 1 : 8;
        if (kind < Doubles || kind > Bytes) return damaged + " (array '" + name + "' is of an unknown kind).";
        // Dividing avoids overflow: a count of 2^61 times 8 would wrap to 0 and pass, whereas with
        // 100 bytes left the limit is 12 words. It also bounds the allocation by the bytes really
        // present.
        if (count > fields.left() / width) return damaged + " (array '" + name + "' runs past the end).";
        std::string_view raw;
        fields.take(static_cast<std::size_t>(count * width), raw);
        if (kind == Doubles) readWords(raw, read.doubles[name]);
        else if (kind == Integers) readWords(raw, read.integers[name]);
        else read.bytes[name].assign(raw);
    }
    // The body must be used up exactly, so an array count that is too low is refused even when the
    // checksum matches.
    if (fields.left() != 0) return damaged + " (bytes follow the last array).";
    c = std::move(read);
    return std::nullopt;
}

}  // namespace nebrix
