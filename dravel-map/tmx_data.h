// The decoders of a TMX layer's cells: CSV, and base64 of little-endian 32-bit gids, raw or
// compressed with zlib, gzip or zstd; and the encoder of the base64 ones. Pure functions of the
// text: no XML, no file, no SDL.
//
// Every decoder takes the number of cells the layer holds (expected) and checks the data
// against it. The cells go to a sink a piece at a time as they are decoded, never held whole:
// decoding costs the text (and, for base64, its bytes) and a piece, whatever the cells.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint32_t
#include <memory>   // Required for: std::unique_ptr
#include <string>
#include <string_view>

// How a layer's data holds its cells: Xml is the format's own way, <tile gid> elements in a TMX
// and an array in JSON (where Tiled's "csv" is an array too).
struct TmxDataFormat {
    enum Encoding { Xml, Csv, Base64 } encoding = Xml;
    enum Compression { None, Zlib, Zstd } compression = None;  // Zlib covers gzip too
};

// Why a layer's data was refused.
struct TmxDataFault {
    int64_t lines = 0;  // Line feeds in the data's text before the fault
    std::string text;
};

// ---- Texts ----
bool DIsTmxSpace(char c);  // The white space XML allows between cells
// "the layer data holds GOT cells instead of EXPECTED"
std::string DTmxCellCountText(int64_t got, int64_t expected);

// ---- Cells as they are decoded ----
// Takes a layer's gids (flip bits and all) in row-major order, a piece at a time: at most the
// cells expected, even of data that turns out to hold another number of them.
class TmxCellSink {
public:
    virtual void take(const uint32_t* gids, std::size_t count) = 0;

protected:
    ~TmxCellSink() = default;
};
// Gathers gids one by one into pieces for a sink; flush() hands over the last piece.
class TmxCellPieces {
public:
    explicit TmxCellPieces(TmxCellSink* sink) : sink_(sink) {}
    void add(uint32_t gid) {
        piece_[size_++] = gid;
        if (size_ == kPiece)
            flush();
    }
    void flush() {
        if (size_ > 0)
            sink_->take(piece_, size_);
        size_ = 0;
    }

private:
    static constexpr std::size_t kPiece = 1024;
    TmxCellSink* sink_;
    uint32_t piece_[kPiece];
    std::size_t size_ = 0;
};

// ---- Decoders ----
// Comma-separated gids, white space allowed around each; exactly expected of them.
bool DDecodeTmxCsv(std::string_view text, int64_t expected, TmxCellSink* sink, TmxDataFault* fault);
// Standard base64 with optional '=' padding, white space anywhere; false if malformed.
bool DDecodeBase64(std::string_view text, std::string* bytes);
// Base64 text of gids, decompressed as compression says (gzip members and zstd frames may
// follow each other); exactly expected of them. Throws std::bad_alloc only when memory runs
// out.
bool DDecodeTmxBase64(std::string_view text, TmxDataFormat::Compression compression,
                      int64_t expected, TmxCellSink* sink, TmxDataFault* fault);

// ---- Encoder ----
// The layer formats of Tiled's "Tile Layer Format" but XML, by the names used for them here,
// which are also the compression attribute of the compressed ones.
enum class TmxLayerFormat { Csv, Base64, Zlib, Gzip, Zstd };
constexpr TmxLayerFormat kTmxLayerFormats[] = {TmxLayerFormat::Csv, TmxLayerFormat::Base64,
                                               TmxLayerFormat::Zlib, TmxLayerFormat::Gzip,
                                               TmxLayerFormat::Zstd};
const char* DTmxLayerFormatName(TmxLayerFormat format);  // "csv", "base64", "zlib", ...
// The base64 text of gids as little-endian 32-bit numbers, compressed as its format says
// (Base64: not at all; Csv is no format of this writer), with no white space, appended to a
// string as the gids come: a layer's data is written once and never held whole. Throws
// std::bad_alloc only when memory runs out.
class TmxBase64Writer {
public:
    TmxBase64Writer(TmxLayerFormat format, std::size_t count, std::string* out);  // count gids
    ~TmxBase64Writer();
    TmxBase64Writer(const TmxBase64Writer&) = delete;
    TmxBase64Writer& operator=(const TmxBase64Writer&) = delete;

    void write(const uint32_t* gids, std::size_t count);  // The next gids
    void finish();                                        // Ends the text; write no more

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
