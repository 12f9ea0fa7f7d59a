// What the binding-file tests share: whole-file reads and writes, and a folder of each test's own
// (named after the process, the test and the run, so parallel and repeated runs never meet: the
// stores keep what they loaded while they are given the same path, so a repeat that reused the
// folder would find the last run's bindings instead of an empty folder).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace binding_files {

inline std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void spit(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int s_run = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("binding_files_" + std::to_string(getpid()) + "_" + std::to_string(++s_run) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

} // namespace binding_files
