// The pieces that dravel-map's verbs share, and each verb's work as a function of its own, so
// that tests call it without a process. Nothing here needs a window or SDL; DRenderMapFile
// runs the program that draws with SDL's software renderer, with no display.
#pragma once

#include <sys/types.h>  // Required for: pid_t

#include <csignal>  // Required for: std::sig_atomic_t
#include <cstddef>  // Required for: std::size_t
#include <cstdint>  // Required for: int32_t, int64_t
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "map.h"
#include "mapRoom.h"  // Required for: new's room and what it refuses
#include "tile_pictures.h"

// ---- Printing ----
// Text from a map as one printable line: control bytes, DEL, '"' and '\' escaped C-style
// (\t, \r, \n, \", \\, else \xHH); other bytes, UTF-8 included, are kept.
std::string DPrintable(std::string_view text);

// A text from a map file in quotes, printable, cut after 200 bytes (at a character's start) with
// a note that it was, so that a line of any length makes a short message.
std::string DQuoted(std::string_view text);
// Why the reader ignores a malformed line, as it took the line apart: a key without its value,
// or a size or scale that is not two numbers.
std::string DMalformedLineText(const MapLine& line);

// ---- check ----
struct Finding {
    int64_t line = 0;  // From 1; 0 for the file as a whole
    bool error = false;
    std::string text;
};
// Every finding for the map file at path, in line order (line 0 first), each handed to
// onFinding: the file is read in pieces, never whole. Texts quoted from the file are cut to a
// few hundred bytes, with a note that they were. Complete, or why not as with DReadWholeFile.
// The findings of single lines are kept until the file is read, up to keptBytes of them; a
// file with more is read a second time, each finding handed on as it is made, and refused if
// its size, scale or tile count is not what the first read found.
constexpr std::size_t kCheckKeptFindingBytes = std::size_t{4} << 20;
ReadOutcome DCheckMapFile(const std::string& path,
                          const std::function<void(const Finding&)>& onFinding, std::string* reason,
                          std::size_t keptBytes = kCheckKeptFindingBytes);

// Whether the map file at path holds a map at all, as check reads it: a MAPSIZE line or a TILE
// line (a file of random bytes holds neither). errors gets check's errors for the file as a
// whole (no MAPSCAL, no MAPSIZE...). Complete, or why not as with DReadWholeFile.
ReadOutcome DCheckHoldsMap(const std::string& path, bool* holdsMap, std::vector<Finding>* errors,
                           std::string* reason);
// check's report of the map file at path on standard output: "PATH:LINE: error: TEXT" or
// "PATH:LINE: warning: TEXT" for each of its first shown findings, then "PATH: N errors, M
// warnings" of them all. A file that cannot be read is said on standard error ("dravel-map
// check: PATH: why"), and false returned; hasError is set when the file has an error.
bool DPrintCheckReport(const std::string& path, int64_t shown, bool* hasError);
// check's report of a map file that another reader reads for its own ends: check's first pass
// is handler(), to be handed every line of that reading (wantsLines), so that the file is read
// once. print() then prints the report as DPrintCheckReport does, from the fields, outcome and
// reason of that reading (reading the file a second time only where the findings of single
// lines are more than check keeps).
class CheckAlong {
public:
    CheckAlong();
    ~CheckAlong();
    CheckAlong(const CheckAlong&) = delete;
    CheckAlong& operator=(const CheckAlong&) = delete;
    MapReadHandler& handler();
    bool print(const std::string& path, int64_t shown, const Map& fields, ReadOutcome outcome,
               const std::string& reason, bool* hasError);

private:
    struct Pass;
    std::unique_ptr<Pass> pass_;
};

// ---- render ----
// How render draws a picture.
struct RenderOptions {
    int tilePixels = 32;                               // The side of a cell in pixels
    std::string texturesDir = "assets/textures";       // Holds wall_brick.png and floor.png
    std::string tileDrawer;                            // The dravel-map-tiles program to draw them
    const volatile std::sig_atomic_t* stop = nullptr;  // When given, checked between rows
};
std::string DTileDrawerPath();  // dravel-map-tiles beside the running program
// The picture's size in pixels for tileCount tiles of a map mapWidth wide, drawn with cells
// tilePixels square (at least one row of cells, black, for a map without tiles). false when a
// side would exceed PNG's limit.
bool DPictureSize(int32_t mapWidth, int64_t tileCount, int tilePixels, int64_t* width,
                  int64_t* height);
enum class RenderResult {
    Written,
    MapNotRead,  // The map file cannot be read completely, or does not fit in memory
    NotWritten,  // The picture cannot be drawn or written, or was stopped ("interrupted")
};
// Writes the picture of the map file at mapPath as an 8-bit RGB PNG at pngPath, replacing it
// completely or not at all; else the reason why not. The file is read twice, in pieces, never
// whole, and must not change in between.
RenderResult DRenderMapFile(const std::string& mapPath, const std::string& pngPath,
                            const RenderOptions& options, std::string* reason);

// ---- textures ----
// The folder of the wall and floor images for the map at mapPath (which need not exist): the
// nearest assets/textures at or above its folder, else that of repository (when "", that of
// the repository this program was built in), else "". A folder that is there but not owned
// by the user or root is passed over and said in skipped ("PATH: why").
std::string DTexturesFor(const std::string& mapPath, const std::string& repository,
                         std::vector<std::string>* skipped);
// DTexturesFor, each folder passed over said on standard error as the textures verb says it
// ("dravel-map textures: PATH: why").
std::string DFindTextures(const std::string& mapPath, const std::string& repository);

// ---- Programs run by the tool ----
// Starts the program argv[0] with argv, its standard output on outFd (unless -1), in folder
// (unless empty), ended by the kernel when this process ends however it ends, so that it never
// outlives the tool. Its pid, or -1 with errno.
pid_t DStartChild(char* const argv[], int outFd, const std::string& folder);
// The program called name beside the running one.
std::string DProgramBeside(const char* name);

// ---- Messages ----
// "dravel-map VERB: PATH:LINE: TEXT" on standard error, without ":LINE" for a line of 0.
void DToolFileError(const char* verb, const std::string& path, int64_t line,
                    const std::string& text);
