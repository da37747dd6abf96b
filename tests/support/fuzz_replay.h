// The main of a fuzz target built without libFuzzer: replays every file named on the command
// line (a folder: every file in it) through LLVMFuzzerTestOneInput, so the committed corpus
// runs as a plain test in every build. Included last by the fuzz target's source; a target with
// a main of its own defines ZEBBO_FUZZ_OWN_MAIN first and calls ReplayFuzzInputs from it.
#pragma once

#ifndef ZEBBO_LIBFUZZER
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

inline int ReplayFuzzInputs(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
    }
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}

#ifndef ZEBBO_FUZZ_OWN_MAIN
int main(int argc, char** argv) {
    return ReplayFuzzInputs(argc, argv);
}
#endif
#endif
