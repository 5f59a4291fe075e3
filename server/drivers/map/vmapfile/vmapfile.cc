// The vector map file driver (see vmapfile.h).
#include "vmapfile.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

// Reads line segments from a text file at Setup and answers vector map requests from memory until
// Shutdown. Setup passes each line to ParseLine, which hands good coordinates to AddVector; that
// scales them and widens the bounding box. The segments, the box and the loaded_ flag are the
// shared state: Setup fills them, ProcessMessage reads them, and Shutdown clears them. The file
// name is kept as a pointer, so the string must outlive the driver.
VMapFile::VMapFile(ConfigFile* cf, int section, const char* file)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_MAP_CODE),
      filename_(file),
      sx_(cf->ReadTupleFloat(section, "scale", 0, 1.0)),
      sy_(cf->ReadTupleFloat(section, "scale", 1, 1.0)) {}

VMapFile::~VMapFile() {}

void VMapFile::AddVector(double x0, double y0, double x1, double y1) {
  double X0 = sx_ * x0, X1 = sx_ * x1, Y0 = sy_ * y0, Y1 = sy_ * y1;
  // The first segment sets the box outright. Widening the zeroed box instead would always take in
  // the origin: x from 2 to 4 would give 0 to 4.
  if (segments_.empty()) {
    box_.minx = (float)std::min(X0, X1);
    box_.maxx = (float)std::max(X0, X1);
    box_.miny = (float)std::min(Y0, Y1);
    box_.maxy = (float)std::max(Y0, Y1);
  } else {
    // std::min on a list needs one type, so the stored float is widened to double for the
    // comparison.
    box_.minx = (float)std::min({(double)box_.minx, X0, X1});
    box_.maxx = (float)std::max({(double)box_.maxx, X0, X1});
    box_.miny = (float)std::min({(double)box_.miny, Y0, Y1});
    box_.maxy = (float)std::max({(double)box_.maxy, Y0, Y1});
  }
  dravex_map_segment_t s;
  s.x0 = X0;
  s.y0 = Y0;
  s.x1 = X1;
  s.y1 = Y1;
  segments_.push_back(s);
}

// The line still has its newline, so a blank one is "\n" and not empty: it passes the first test,
// yields no word and ends in the ignoring warning.
void VMapFile::ParseLine(const char* line) {
  if (line[0] == '#' || line[0] == '\0') return;
  char word[16];
  // At most 15 characters and the closing NUL fit in word; a longer word is cut and can match none
  // of the three keywords.
  if (sscanf(line, " %15s", word) == 1) {
    if (strcasecmp(word, "origin") == 0) {
      DRAVEX_WARN("warning : origin line is deprecated: %s\n", line);
      return;
    }
    if (strcasecmp(word, "width") == 0) {
      DRAVEX_WARN("warning : width line is deprecated: %s:\n", line);
      return;
    }
    if (strcasecmp(word, "height") == 0) {
      DRAVEX_WARN("warning : height line is deprecated: %s:\n", line);
      return;
    }
  }
  float x0, y0, x1, y1;
  // A number sscanf reads as infinite or NaN would spoil the whole box.
  if (sscanf(line, " %f %f %f %f", &x0, &y0, &x1, &y1) != 4 || !std::isfinite(x0) ||
      !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    DRAVEX_WARN("warning : ignoring line:%s:\n", line);
    return;
  }
  AddVector(x0, y0, x1, y1);
}

int VMapFile::Setup() {
  printf("VMapFile loading file: %s...", filename_);
  fflush(stdout);
  FILE* fp = fopen(filename_, "r");
  if (!fp) {
    DRAVEX_ERROR("error   : failed to open file %s\n", filename_);
    return -1;
  }
  // Starts from nothing, since AddVector appends and takes an empty list as the sign to begin a
  // new box.
  segments_.clear();
  memset(&box_, 0, sizeof box_);
  // Whole lines, however long: a long comment must never leave its tail to
  // be read as a segment.
  char* line = nullptr;
  // getline allocates the buffer and grows it as needed, reusing it from line to line; one free
  // after the loop releases it.
  size_t cap = 0;
  while (getline(&line, &cap, fp) >= 0) ParseLine(line);
  free(line);
  fclose(fp);
  loaded_ = true;
  printf("Done.\n");
  printf("VMapFile read a %d-segment map\n", (int)segments_.size());
  fflush(stdout);
  return 0;
}

int VMapFile::Shutdown() {
  loaded_ = false;
  segments_.clear();
  // clear keeps the capacity, so this asks for the memory to be given back too.
  segments_.shrink_to_fit();
  memset(&box_, 0, sizeof box_);
  return 0;
}

int VMapFile::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void*) {
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_MAP_REQ_GET_VECTOR, provided_addr))
    return -1;
  // Only between Setup and Shutdown is there a map to give.
  if (!loaded_) return -1;
  // box_ holds only the bounds; the count and the segment pointer are filled in on this copy.
  dravex_map_data_vector_t answer = box_;
  answer.segments_count = (uint32_t)segments_.size();
  answer.segments = segments_.empty() ? nullptr : segments_.data();
  Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_MAP_REQ_GET_VECTOR, &answer,
          sizeof answer, nullptr, true);
  return 0;
}

Driver* VMapFile_Init(ConfigFile* cf, int section) {
  const char* file = cf->ReadFilename(section, "filename", nullptr);
  if (!file) {
    DRAVEX_ERROR("error   : must specify map filename\n");
    return nullptr;
  }
  return new VMapFile(cf, section, file);
}

void vmapfile_Register(DriverTable* table) { table->AddDriver("vmapfile", VMapFile_Init); }
