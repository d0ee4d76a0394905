// The floor of the speed comparison: what listing or extracting a file's
// images costs at least on this machine, single-threaded, without any PDF
// parsing. The image streams are located first (crudely: each "stream"
// keyword with an image dictionary before it, direct Length, Filter and
// DecodeParms), outside the measurement. Measured, per run:
//   list:    reading the file into memory, copying every JPEG stream's
//            bytes, one-shot inflate of every Flate stream into a buffer of
//            its decoded size, undoing the PNG predictors;
//   extract: the same, then writing every result as a file of its own.
// One pass per process, as a fresh process meets its memory (the caller
// takes the median of several); prints the seconds of the pass.
//
//   tobri_floor FILE.pdf            the list pass
//   tobri_floor FILE.pdf OUT_DIR    the extract pass

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct image_stream
{
    std::size_t offset = 0; // of the data in the file
    std::size_t length = 0;
    bool jpeg = false;
    std::size_t decoded = 0;  // bytes of samples (Flate)
    int predictor = 1;
    std::size_t row_bytes = 0; // predictor rows
    std::size_t pixel_bytes = 1;
};

long number_after(std::string_view dict, std::string_view key, long fallback)
{
    std::size_t at = 0;
    while ((at = dict.find(key, at)) != std::string_view::npos) {
        at += key.size();
        const char next = at < dict.size() ? dict[at] : 0;
        if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z'))
            continue; // a longer name
        while (at < dict.size() && (dict[at] == ' ' || dict[at] == '\n' || dict[at] == '\r'))
            ++at;
        return std::strtol(std::string(dict.substr(at, 20)).c_str(), nullptr, 10);
    }
    return fallback;
}

std::vector<image_stream> locate(const std::string& file)
{
    std::vector<image_stream> found;
    std::size_t at = 0;
    while ((at = file.find("stream", at)) != std::string::npos) {
        const std::size_t keyword = at;
        at += 6;
        if (keyword >= 3 && file.compare(keyword - 3, 3, "end") == 0)
            continue;
        std::size_t data = at;
        if (data < file.size() && file[data] == '\r')
            ++data;
        if (data >= file.size() || file[data] != '\n')
            continue;
        ++data;
        const std::size_t obj = file.rfind(" obj", keyword);
        if (obj == std::string::npos)
            continue;
        const std::string_view dict(file.data() + obj, keyword - obj);
        const long length = number_after(dict, "/Length", -1);
        if (length < 0)
            continue;
        at = data + static_cast<std::size_t>(length);
        if (dict.find("/Image") == std::string_view::npos)
            continue;
        image_stream s;
        s.offset = data;
        s.length = static_cast<std::size_t>(length);
        s.jpeg = dict.find("/DCTDecode") != std::string_view::npos;
        if (!s.jpeg && dict.find("/FlateDecode") == std::string_view::npos)
            continue;
        if (!s.jpeg) {
            const long w = number_after(dict, "/Width", 0), h = number_after(dict, "/Height", 0);
            const long bpc = number_after(dict, "/BitsPerComponent", 8);
            const bool rgb = dict.find("/DeviceRGB") != std::string_view::npos &&
                             dict.find("/Indexed") == std::string_view::npos;
            const std::size_t row = (static_cast<std::size_t>(w) * bpc * (rgb ? 3 : 1) + 7) / 8;
            s.predictor = static_cast<int>(number_after(dict, "/Predictor", 1));
            s.pixel_bytes = std::max<std::size_t>(1, (bpc * (rgb ? 3 : 1) + 7) / 8);
            s.row_bytes = row;
            s.decoded = (row + (s.predictor >= 10 ? 1 : 0)) * static_cast<std::size_t>(h);
        }
        found.push_back(s);
    }
    return found;
}

int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// In place: rows of 1 + row_bytes become rows of row_bytes.
std::size_t unpredict(unsigned char* data, std::size_t size, std::size_t row, std::size_t bpp)
{
    std::vector<unsigned char> zero(row, 0);
    const unsigned char* up = zero.data();
    std::size_t out = 0;
    for (std::size_t in = 0; in + 1 + row <= size; in += 1 + row) {
        const int type = data[in];
        unsigned char* dst = data + out;
        std::memmove(dst, data + in + 1, row);
        switch (type) {
        case 1:
            for (std::size_t i = bpp; i < row; ++i)
                dst[i] = static_cast<unsigned char>(dst[i] + dst[i - bpp]);
            break;
        case 2:
            for (std::size_t i = 0; i < row; ++i)
                dst[i] = static_cast<unsigned char>(dst[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < row; ++i)
                dst[i] = static_cast<unsigned char>(dst[i] + (((i >= bpp ? dst[i - bpp] : 0) + up[i]) >> 1));
            break;
        case 4:
            for (std::size_t i = 0; i < row; ++i)
                dst[i] = static_cast<unsigned char>(
                    dst[i] + paeth(i >= bpp ? dst[i - bpp] : 0, up[i], i >= bpp ? up[i - bpp] : 0));
            break;
        default:
            break;
        }
        up = dst;
        out += row;
    }
    return out;
}

double run(const std::string& path, const std::vector<image_stream>& streams, const std::string& out_dir,
           std::size_t& checksum)
{
    const auto start = std::chrono::steady_clock::now();
    std::string file(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in || std::fread(&file[0], 1, file.size(), in) != file.size())
        throw std::runtime_error("cannot read " + path);
    std::fclose(in);
    std::vector<std::vector<unsigned char>> results;
    results.reserve(streams.size());
    for (const image_stream& s : streams) {
        const unsigned char* data = reinterpret_cast<const unsigned char*>(file.data()) + s.offset;
        if (s.jpeg) {
            results.emplace_back(data, data + s.length);
            continue;
        }
        std::vector<unsigned char> decoded(s.decoded);
        uLongf size = static_cast<uLongf>(decoded.size());
        uncompress(decoded.data(), &size, data, static_cast<uLong>(s.length));
        if (s.predictor >= 10)
            size = static_cast<uLongf>(unpredict(decoded.data(), size, s.row_bytes, s.pixel_bytes));
        decoded.resize(size);
        results.push_back(std::move(decoded));
    }
    if (!out_dir.empty()) {
        char name[32];
        for (std::size_t k = 0; k < results.size(); ++k) {
            std::snprintf(name, sizeof name, "/%08zu.%s", k, streams[k].jpeg ? "jpg" : "raw");
            std::FILE* f = std::fopen((out_dir + name).c_str(), "wb");
            if (!f)
                throw std::runtime_error("cannot write " + out_dir + name);
            std::fwrite(results[k].data(), 1, results[k].size(), f);
            std::fclose(f);
        }
    }
    for (const auto& r : results)
        checksum += r.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tobri_floor FILE.pdf [OUT_DIR]\n";
        return 2;
    }
    const std::string path = argv[1];
    const std::string out_dir = argc > 2 ? argv[2] : "";
    std::vector<image_stream> streams;
    {
        std::ifstream in(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        streams = locate(file);
    }
    if (!out_dir.empty()) {
        std::filesystem::remove_all(out_dir);
        std::filesystem::create_directories(out_dir);
    }
    std::size_t checksum = 0;
    const double seconds = run(path, streams, out_dir, checksum);
    std::size_t raw = 0;
    for (const image_stream& s : streams)
        raw += s.length;
    std::printf("streams %zu raw %zu %s %.4f bytes %zu\n", streams.size(), raw,
                out_dir.empty() ? "list" : "extract", seconds, checksum);
    return 0;
}
