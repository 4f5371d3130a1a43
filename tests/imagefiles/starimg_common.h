// Shared by the starimgf and starimgs tests: an independent Moffat profile and
// readers of the images the two programs write.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "run.h"

namespace starimg {

// 32767 * (1 + a r^2)^-beta with a = 4 (2^(1/beta) - 1) / fwhm^2, centred at
// ((size - 1) / 2, (size - 1) / 2); written with pow, not the programs' exp/log.
inline double moffat(int size, double fwhm, double beta, int x, int y) {
    double c = (size - 1) / 2.0;
    double a = 4.0 * (std::pow(2.0, 1.0 / beta) - 1.0) / (fwhm * fwhm);
    double r2 = (x - c) * (x - c) + (y - c) * (y - c);
    return 32767.0 * std::pow(1.0 + a * r2, -beta);
}

// Pixels of a square image file in file order, widened to double.
inline std::vector<double> float_pixels(const std::string& bytes, int size) {
    std::vector<double> p;
    for (int i = 0; i < size * size; i++) p.push_back(tb::get_f32(bytes, 8 + 4 * static_cast<size_t>(i)));
    return p;
}

inline std::vector<double> short_pixels(const std::string& bytes, int size) {
    std::vector<double> p;
    for (int i = 0; i < size * size; i++) p.push_back(tb::get_i16(bytes, 8 + 2 * static_cast<size_t>(i)));
    return p;
}

}  // namespace starimg
