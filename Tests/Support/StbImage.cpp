// The PNG reader and writer behind the golden-image checks (Support/GoldenImage.h), compiled once
// for every test program rather than once in each test source that compares images: under the
// sanitizers each copy cost several CPU seconds.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop
