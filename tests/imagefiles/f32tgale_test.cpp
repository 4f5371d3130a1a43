// f32tgale: a float image to a grey TGA file with the standard TGA header.
#include "tgaconv_common.h"

namespace tgaconv {

INSTANTIATE_TEST_SUITE_P(F32tgale, TgaConverter, ::testing::Values(Conv{"f32tgale", true, false}));
INSTANTIATE_TEST_SUITE_P(F32tgale, FloatConverter, ::testing::Values(Conv{"f32tgale", true, false}));
INSTANTIATE_TEST_SUITE_P(F32tgale, TgaDecoding, ::testing::Values(Conv{"f32tgale", true, false}));

}  // namespace tgaconv
