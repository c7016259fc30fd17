// Index of this file:
// [SECTION] Texts
// [SECTION] CSV
// [SECTION] Base64
// [SECTION] Encoding

#include "tmx_data.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>  // Required for: std::min, std::max, std::count
#include <array>
#include <cstring>  // Required for: std::memcpy, std::memmove
#include <memory>
#include <new>  // Required for: std::bad_alloc
#include <vector>

//-----------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------

bool DIsTmxSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

std::string DTmxCellCountText(int64_t got, int64_t expected) {
    return "the layer data holds " + std::to_string(got) + " cells instead of " +
           std::to_string(expected);
}

namespace {

bool refuse(TmxDataFault* fault, int64_t lines, std::string text) {
    if (fault) {
        fault->lines = lines;
        fault->text = std::move(text);
    }
    return false;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] CSV
//-----------------------------------------------------------------------------

bool DDecodeTmxCsv(std::string_view text, int64_t expected, TmxCellSink* sink,
                   TmxDataFault* fault) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto bad = [&](const char* what) {
        return refuse(fault, std::count(text.data(), p, '\n'),
                      std::string("malformed CSV layer data: ") + what);
    };
    // Cells go out a piece at a time, the expected ones only: past them the count is wrong
    // anyway, and they are only counted.
    constexpr std::size_t kPiece = 4096;
    uint32_t piece[kPiece];
    std::size_t inPiece = 0;
    int64_t left = expected;  // Cells still to hand over
    int64_t n = 0;            // Cells read
    const auto put = [&](uint32_t gid) {
        piece[inPiece++] = gid;
        if (inPiece == kPiece) {
            sink->take(piece, inPiece);
            inPiece = 0;
        }
    };
    while (true) {
        // The usual cell: one digit and its comma.
        while (end - p >= 2 && p[1] == ',' && p[0] >= '0' && p[0] <= '9' && n < left) {
            put(static_cast<uint32_t>(p[0] - '0'));
            ++n;
            p += 2;
        }
        while (p < end && DIsTmxSpace(*p))
            ++p;
        if (p == end)
            break;
        if (*p < '0' || *p > '9')
            return bad("a cell is not a number");
        uint64_t value = 0;
        do {
            value = value * 10 + uint64_t(*p - '0');
            if (value > 0xFFFFFFFFu)
                return bad("a gid is larger than 32 bits");
            ++p;
        } while (p < end && *p >= '0' && *p <= '9');
        if (n < left)
            put(static_cast<uint32_t>(value));
        ++n;
        if (p < end && *p == ',') {  // The usual case: the comma right after the number
            ++p;
            continue;
        }
        while (p < end && DIsTmxSpace(*p))
            ++p;
        if (p < end) {
            if (*p != ',')
                return bad("cells are not separated by commas");
            ++p;
        }
    }
    if (inPiece > 0)
        sink->take(piece, inPiece);
    if (n != expected)
        return refuse(fault, 0, DTmxCellCountText(n, expected));
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Base64
//-----------------------------------------------------------------------------

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool DDecodeBase64(std::string_view text, std::string* bytes) {
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    bytes->clear();
    bytes->reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int pending = 0;
    int padding = 0;
    for (const char c : text) {
        if (DIsTmxSpace(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int8_t value = table[static_cast<unsigned char>(c)];
        if (value < 0 || padding > 0)  // A stray byte, or data after the padding
            return false;
        bits = (bits << 6) | uint32_t(value);
        if (++pending == 4) {
            bytes->push_back(char(bits >> 16));
            bytes->push_back(char(bits >> 8));
            bytes->push_back(char(bits));
            pending = 0;
            bits = 0;
        }
    }
    if (pending == 1 || padding > 2 || (padding > 0 && pending + padding != 4))
        return false;
    if (pending == 2) {
        bytes->push_back(char(bits >> 4));
    } else if (pending == 3) {
        bytes->push_back(char(bits >> 10));
        bytes->push_back(char(bits >> 2));
    }
    return true;
}

namespace {

// How a decompression ended: the stream whole, corrupt or cut, or past the layer's cells.
enum class Decompressed { Whole, Corrupt, TooLong };

// The bytes of little-endian gids as a decompressor writes them, into room() a piece at a time:
// wrote() hands the whole cells to the sink (the expected ones only) and keeps a cell's first
// bytes for the next piece.
class GidBytes {
public:
    GidBytes(int64_t expected, TmxCellSink* sink)
        : cells_(static_cast<uint64_t>(expected)), sink_(sink) {}

    unsigned char* room() { return bytes_ + kept_; }
    std::size_t roomSize() const { return sizeof bytes_ - kept_; }
    uint64_t produced() const { return produced_; }
    bool tooLong() const { return produced_ > cells_ * 4; }

    void wrote(std::size_t count) {
        produced_ += count;
        const std::size_t filled = kept_ + count;
        const std::size_t whole = filled / 4;
        const auto handed = static_cast<std::size_t>(
            std::min<uint64_t>(whole, cells_ > passed_ ? cells_ - passed_ : 0));
        for (std::size_t k = 0; k < handed; ++k) {
            const unsigned char* b = bytes_ + 4 * k;
            gids_[k] =
                uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        if (handed > 0)
            sink_->take(gids_, handed);
        passed_ += whole;
        kept_ = filled % 4;
        std::memmove(bytes_, bytes_ + whole * 4, kept_);
    }

private:
    // Cells: 32 KB in all, which malloc keeps on its heap (a larger buffer it would map and
    // unmap for every chunk).
    static constexpr std::size_t kPiece = 4096;
    uint64_t cells_;
    TmxCellSink* sink_;
    uint64_t produced_ = 0;
    uint64_t passed_ = 0;   // Whole cells written
    std::size_t kept_ = 0;  // The bytes of a cell not yet whole, at the buffer's start
    unsigned char bytes_[kPiece * 4];
    uint32_t gids_[kPiece];
};

// Decompress into out, and stop one cell past the layer's cells; Corrupt when the stream is
// cut or broken.
Decompressed inflateCells(std::string_view in, GidBytes* out) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 32) != Z_OK)  // zlib or gzip, by the header
        throw std::bad_alloc();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t inLeft = in.size();
    for (;;) {
        const uInt inChunk = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
        const uInt outChunk = static_cast<uInt>(out->roomSize());
        stream.avail_in = inChunk;
        stream.next_out = out->room();
        stream.avail_out = outChunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        inLeft -= inChunk - stream.avail_in;
        out->wrote(outChunk - stream.avail_out);
        if (out->tooLong())
            return Decompressed::TooLong;
        if (status == Z_STREAM_END) {
            if (inLeft == 0)
                return Decompressed::Whole;
            // Another gzip member: gzip files may be joined end to end.
            if (inflateReset(&stream) != Z_OK)
                return Decompressed::Corrupt;
            continue;
        }
        // A buffer error with room left: the input ended before the stream did.
        if (status == Z_BUF_ERROR && stream.avail_out > 0)
            return Decompressed::Corrupt;
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status != Z_OK && status != Z_BUF_ERROR)
            return Decompressed::Corrupt;
    }
}

Decompressed unzstdCells(std::string_view in, GidBytes* out) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                      ZSTD_freeDStream);
    if (!stream)
        throw std::bad_alloc();
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
        ZSTD_outBuffer output{out->room(), out->roomSize(), 0};
        // 0 once a frame is decoded and flushed whole; a next frame may follow.
        const std::size_t status = ZSTD_decompressStream(stream.get(), &output, &input);
        out->wrote(output.pos);
        if (ZSTD_isError(status))
            return Decompressed::Corrupt;
        if (out->tooLong())
            return Decompressed::TooLong;
        if (input.pos == input.size) {
            if (status == 0)
                return Decompressed::Whole;
            if (output.pos < output.size)  // All input taken, the frame unfinished
                return Decompressed::Corrupt;
        }
    }
}

}  // namespace

bool DDecodeTmxBase64(std::string_view text, TmxDataFormat::Compression compression,
                      int64_t expected, TmxCellSink* sink, TmxDataFault* fault) {
    std::string bytes;
    if (!DDecodeBase64(text, &bytes))
        return refuse(fault, 0, "malformed base64 layer data");
    const uint64_t want = static_cast<uint64_t>(expected) * 4;
    uint64_t produced = bytes.size();
    Decompressed outcome = produced > want ? Decompressed::TooLong : Decompressed::Whole;
    const auto out = std::make_unique<GidBytes>(expected, sink);
    if (compression != TmxDataFormat::None) {
        outcome = compression == TmxDataFormat::Zlib ? inflateCells(bytes, out.get())
                                                     : unzstdCells(bytes, out.get());
        produced = out->produced();
    } else if (produced == want) {
        for (std::size_t at = 0; at < bytes.size();) {  // The cells as the data holds them
            const std::size_t count = std::min(out->roomSize(), bytes.size() - at);
            std::memcpy(out->room(), bytes.data() + at, count);
            at += count;
            out->wrote(count);
        }
    }
    if (outcome == Decompressed::Corrupt) {
        return refuse(fault, 0,
                      compression == TmxDataFormat::Zlib ? "corrupt zlib/gzip layer data"
                                                         : "corrupt zstd layer data");
    }
    const std::string cellCount = std::to_string(expected) + " cells";
    if (outcome == Decompressed::TooLong)
        return refuse(fault, 0,
                      "the layer data does not hold " + cellCount + ": it goes on past them");
    if (produced != want) {
        return refuse(fault, 0,
                      produced % 4 == 0
                          ? DTmxCellCountText(int64_t(produced / 4), expected)
                          : "the layer data does not hold " + cellCount + ": it ends in cell " +
                                std::to_string(produced / 4 + 1));
    }
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Encoding
//-----------------------------------------------------------------------------
// The levels are the fastest of each library: gids compress well at any level (a drawn
// 1000x1000 map to 67 KB with zlib, 24 KB with zstd), and Tiled writes a layer again at its
// own level when it saves the map.

namespace {

constexpr int kZlibLevel = 1;
constexpr int kZstdLevel = 1;
constexpr std::size_t kPiece = 1 << 16;  // Bytes compressed, or base64-encoded, at a time

}  // namespace

struct TmxBase64Writer::Impl {
    TmxLayerFormat format;
    std::string* out;
    unsigned char carry[3] = {};  // Bytes short of a group of three, encoded with the next
    std::size_t carried = 0;
    z_stream zlib{};
    bool zlibOpen = false;
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> zstd{nullptr, ZSTD_freeCCtx};
    std::vector<unsigned char> bytes;   // A piece of little-endian gids
    std::vector<unsigned char> packed;  // Compressed output, up to a piece

    ~Impl() {
        if (zlibOpen)
            deflateEnd(&zlib);
    }

    void encode(const unsigned char* in, std::size_t n);
    void compress(const unsigned char* in, std::size_t n, bool last);
};

// Appends the base64 text of n more bytes, whole groups of three now, the rest with the next.
void TmxBase64Writer::Impl::encode(const unsigned char* in, std::size_t n) {
    const auto group = [](const unsigned char* b, char* p) {
        const uint32_t bits = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
        p[0] = kBase64Alphabet[bits >> 18];
        p[1] = kBase64Alphabet[(bits >> 12) & 63];
        p[2] = kBase64Alphabet[(bits >> 6) & 63];
        p[3] = kBase64Alphabet[bits & 63];
    };
    while (carried > 0 && carried < 3 && n > 0) {
        carry[carried++] = *in++;
        --n;
    }
    const std::size_t groups = n / 3 + (carried == 3 ? 1 : 0);
    const std::size_t start = out->size();
    out->resize(start + groups * 4);
    char* p = out->data() + start;
    if (carried == 3) {
        group(carry, p);
        p += 4;
        carried = 0;
    }
    for (; n >= 3; in += 3, n -= 3, p += 4)
        group(in, p);
    for (; n > 0; --n)
        carry[carried++] = *in++;
}

// Compresses n more bytes, each full piece of output encoded as it comes; last ends the stream.
void TmxBase64Writer::Impl::compress(const unsigned char* in, std::size_t n, bool last) {
    if (format == TmxLayerFormat::Zstd) {
        ZSTD_inBuffer input{in, n, 0};
        for (;;) {
            ZSTD_outBuffer output{packed.data(), packed.size(), 0};
            const std::size_t left = ZSTD_compressStream2(zstd.get(), &output, &input,
                                                          last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left))  // Only memory can fail
                throw std::bad_alloc();
            encode(packed.data(), output.pos);
            if (last ? left == 0 : input.pos == input.size)
                return;
        }
    }
    zlib.next_in = const_cast<Bytef*>(in);
    zlib.avail_in = static_cast<uInt>(n);  // At most a piece
    for (;;) {
        zlib.next_out = packed.data();
        zlib.avail_out = static_cast<uInt>(packed.size());
        const int status = deflate(&zlib, last ? Z_FINISH : Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw std::bad_alloc();  // Only memory can fail
        encode(packed.data(), packed.size() - zlib.avail_out);
        if (last ? status == Z_STREAM_END : zlib.avail_in == 0 && zlib.avail_out > 0)
            return;
    }
}

TmxBase64Writer::TmxBase64Writer(TmxLayerFormat format, std::size_t count, std::string* out)
    : impl_(std::make_unique<Impl>()) {
    impl_->format = format;
    impl_->out = out;
    impl_->bytes.reserve(kPiece);
    if (format == TmxLayerFormat::Zstd) {
        // The frame says its size, as ZSTD_compress writes it, for readers that size their
        // buffer by it.
        impl_->zstd.reset(ZSTD_createCCtx());
        if (!impl_->zstd ||
            ZSTD_isError(
                ZSTD_CCtx_setParameter(impl_->zstd.get(), ZSTD_c_compressionLevel, kZstdLevel)) ||
            ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(impl_->zstd.get(), count * 4)))
            throw std::bad_alloc();
    } else if (format == TmxLayerFormat::Zlib || format == TmxLayerFormat::Gzip) {
        const int window = 15 + (format == TmxLayerFormat::Gzip ? 16 : 0);
        if (deflateInit2(&impl_->zlib, kZlibLevel, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            throw std::bad_alloc();
        impl_->zlibOpen = true;
    }
    if (impl_->zstd || impl_->zlibOpen)
        impl_->packed.resize(kPiece);
}

TmxBase64Writer::~TmxBase64Writer() = default;

void TmxBase64Writer::write(const uint32_t* gids, std::size_t count) {
    Impl& w = *impl_;
    const bool packing = w.zstd || w.zlibOpen;
    while (count > 0) {
        const std::size_t n = std::min(count, kPiece / 4);
        w.bytes.resize(n * 4);
        unsigned char* b = w.bytes.data();
        for (std::size_t i = 0; i < n; ++i, b += 4) {
            const uint32_t gid = gids[i];
            b[0] = static_cast<unsigned char>(gid);
            b[1] = static_cast<unsigned char>(gid >> 8);
            b[2] = static_cast<unsigned char>(gid >> 16);
            b[3] = static_cast<unsigned char>(gid >> 24);
        }
        if (packing) {
            w.compress(w.bytes.data(), w.bytes.size(), false);
        } else {
            w.encode(w.bytes.data(), w.bytes.size());
        }
        gids += n;
        count -= n;
    }
}

void TmxBase64Writer::finish() {
    Impl& w = *impl_;
    if (w.zstd || w.zlibOpen)
        w.compress(nullptr, 0, true);
    if (w.carried > 0) {  // One or two bytes left: padded to four characters
        const unsigned char* c = w.carry;
        const uint32_t bits = uint32_t(c[0]) << 16 | (w.carried > 1 ? uint32_t(c[1]) << 8 : 0);
        w.out->push_back(kBase64Alphabet[bits >> 18]);
        w.out->push_back(kBase64Alphabet[(bits >> 12) & 63]);
        w.out->push_back(w.carried > 1 ? kBase64Alphabet[(bits >> 6) & 63] : '=');
        w.out->push_back('=');
        w.carried = 0;
    }
}

const char* DTmxLayerFormatName(TmxLayerFormat format) {
    switch (format) {
        case TmxLayerFormat::Csv:
            return "csv";
        case TmxLayerFormat::Base64:
            return "base64";
        case TmxLayerFormat::Zlib:
            return "zlib";
        case TmxLayerFormat::Gzip:
            return "gzip";
        case TmxLayerFormat::Zstd:
            return "zstd";
    }
    return "";
}
