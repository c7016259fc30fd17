// The decoders of a TMX layer's cells: CSV, and base64 of little-endian 32-bit gids, raw or
// compressed with zlib, gzip or zstd; and the encoder of the base64 ones. Pure functions of the
// text: no XML, no file, no SDL.
//
// Every decoder takes the number of cells the layer holds (expected) and checks the data
// against it; a header or a text claiming more costs no memory beyond one cell past it.
#pragma once

#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int64_t, uint32_t
#include <memory>   // Required for: std::unique_ptr
#include <string>
#include <string_view>
#include <vector>

// How a <data> element holds its cells.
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

// ---- Decoders ----
// Comma-separated gids, white space allowed around each; exactly expected of them.
bool DDecodeTmxCsv(std::string_view text, int64_t expected, std::vector<uint32_t>* cells,
                   TmxDataFault* fault);
// Standard base64 with optional '=' padding, white space anywhere; false if malformed.
bool DDecodeBase64(std::string_view text, std::string* bytes);

// How a decompression ended: the stream whole, corrupt or cut, or past the layer's cells.
enum class TmxDecompressed { Whole, Corrupt, TooLong };
// The decompressors write the cells' bytes straight into cells (produced of them; the last
// cell may be partly written), and stop one cell past expected. Gzip members and zstd frames
// may follow each other. Throw std::bad_alloc only when memory runs out.
TmxDecompressed DInflateCells(std::string_view in, int64_t expected, std::vector<uint32_t>* cells,
                              std::size_t* produced);  // zlib or gzip, by the header
TmxDecompressed DUnzstdCells(std::string_view in, int64_t expected, std::vector<uint32_t>* cells,
                             std::size_t* produced);
// Base64 text of gids, decompressed as compression says; exactly expected of them.
bool DDecodeTmxBase64(std::string_view text, TmxDataFormat::Compression compression,
                      int64_t expected, std::vector<uint32_t>* cells, TmxDataFault* fault);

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
