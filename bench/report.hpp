// The comparison's report (report.cpp): what compare prints and writes of
// the results it measured.
#pragma once

#include <string>
#include <vector>

#include "results.hpp"

namespace bench {

// The images of one class, in their order.
std::vector<const ImageResult*> class_set(const std::vector<ImageResult>& results,
                                          const std::string& image_class);

// The encode and the decode table of one class.
void print_class_table(const std::string& image_class, const std::vector<const ImageResult*>& set);

// Every class and all images in one table per direction, then one line per goal.
void print_summary(const std::vector<std::string>& classes,
                   const std::vector<ImageResult>& results);

// One row per image, codec and direction, and the aggregate rows of each class
// and of all images; false when the file cannot be written.
bool write_tsv(const std::string& path, const std::vector<std::string>& classes,
               const std::vector<ImageResult>& results);

}  // namespace bench
