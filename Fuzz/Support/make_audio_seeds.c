/* Writes the audio_decode seeds: a short 440 Hz tone as 16-bit WAV, FLAC, Ogg Vorbis and MP3
 * (written by libsndfile), and truncated, empty and header-corrupted copies.
 * cc make_audio_seeds.c -o make_audio_seeds $(pkg-config --cflags --libs sndfile) -lm
 * ./make_audio_seeds <corpus directory> */
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* For each entry in a table of formats, main synthesises the tone, has the library encode it to
   disk, then loads the encoded file back with read_all and derives the damaged variants from that
   one buffer through write_copy. The truncated copy must be written first, because the corruption
   step alters the buffer in place. */
static void write_copy(const char* dir, const char* name, const unsigned char* bytes, long size)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "wb");
    if (!f)
        exit(1);
    if (size > 0)
        fwrite(bytes, 1, (size_t)size, f);
    fclose(f);
}

/* Returns the file's length and hands the caller a heap buffer in *out, which the caller must
   free. */
static long read_all(const char* path, unsigned char** out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        exit(1);
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    *out = malloc((size_t)size);
    if (fread(*out, 1, (size_t)size, f) != (size_t)size)
        exit(1);
    fclose(f);
    return size;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const char* dir = argv[1];
    const struct { const char* name; int format; int channels; } kinds[] = {
        {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
        {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1},
    };
    /* Room for the widest case, 2 channels of 2205 frames (0.1 s at 22050 Hz); mono formats fill
       only the first half. */
    float samples[2 * 2205];
    for (unsigned k = 0; k < sizeof kinds / sizeof kinds[0]; ++k)
    {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", dir, kinds[k].name);
        SF_INFO info = {0};
        info.samplerate = 22050;
        info.channels = kinds[k].channels;
        info.format = kinds[k].format;
        SNDFILE* sf = sf_open(path, SFM_WRITE, &info);
        if (!sf)
            return 1;
        for (int f = 0; f < 2205; ++f)
            for (int c = 0; c < info.channels; ++c)
                samples[f * info.channels + c] = 0.5f * sinf(2.0f * 3.14159265f * 440.0f * f / 22050.0f);
        sf_writef_float(sf, samples, 2205);
        /* Closing completes the file on disk, so it has to come before read_all. */
        sf_close(sf);

        unsigned char* bytes;
        long size = read_all(path, &bytes);
        char name[256];
        snprintf(name, sizeof name, "truncated-%s", kinds[k].name);
        write_copy(dir, name, bytes, size / 3);
        /* Flips bytes 4, 7, ... 37, twelve in a long enough file. Bytes 0 to 3 stay intact, so a
           RIFF, fLaC or OggS tag still identifies the format. */
        for (long i = 4; i < 40 && i < size; i += 3)
            bytes[i] ^= 0xA5;
        snprintf(name, sizeof name, "corrupted-%s", kinds[k].name);
        write_copy(dir, name, bytes, size);
        free(bytes);
    }
    write_copy(dir, "empty", (const unsigned char*)"", 0);
    return 0;
}
