// Storage for the tests of starphot's fitting functions: 1-based matrices
// and PSF boxes held as pointer vectors, and a byte mask of a field with a
// call of setmask that returns the list it makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "stars/starphot.h"

namespace sp {

// A 1-based matrix of doubles held as row pointers, with index 0 spare, or a
// box [column][row] with both spare ends (rows = nx + 2, cols = ny + 2).
struct Mat {
    int ncols;
    std::vector<double> block;
    std::vector<double*> ptr;
    Mat(int nrows, int nc) : ncols(nc), block((size_t)nrows * nc), ptr(nrows) { point(); }
    Mat(const Mat& o) : ncols(o.ncols), block(o.block), ptr(o.ptr.size()) { point(); }
    Mat& operator=(const Mat&) = delete;
    void point() {
        for (size_t i = 0; i < ptr.size(); i++) ptr[i] = block.data() + i * ncols;
    }
    double** p() { return ptr.data(); }
    double* operator[](int i) { return ptr[i]; }
};

struct Box : Mat {
    int nx, ny;
    Box(int x, int y) : Mat(x + 2, y + 2), nx(x), ny(y) {}
};

using Offsets = std::vector<std::pair<int, int>>;

struct MaskRun {
    int32_t count = -1, x0 = -99, y0 = -99;
    Offsets list;
};

struct Mask {
    int xsize, ysize;
    std::vector<uint8_t> block;
    std::vector<uint8_t*> rowp;
    Mask(int xs, int ys) : xsize(xs), ysize(ys), block((size_t)xs * ys), rowp(ys) {
        for (int r = 0; r < ys; r++) rowp[r] = block.data() + (size_t)r * xs;
    }
    MaskRun run(const std::vector<std::pair<double, double>>& stars, double rfit) {
        std::vector<double> sx(stars.size() + 1), sy(stars.size() + 1);
        for (size_t k = 0; k < stars.size(); k++) std::tie(sx[k + 1], sy[k + 1]) = stars[k];
        const size_t room = (size_t)(pi * (rfit + 1) * (rfit + 1) + 0.5) * std::max<size_t>(stars.size(), 1) + 1;
        std::vector<int32_t> dx(room, 12345), dy(room, 12345);
        MaskRun m;
        setmask(rowp.data(), xsize, ysize, sx.data(), sy.data(), (int32_t)stars.size(), dx.data(), dy.data(), m.count,
                m.x0, m.y0, rfit);
        for (int32_t l = 1; l <= m.count; l++) m.list.push_back({dx[l], dy[l]});
        return m;
    }
};

}  // namespace sp
