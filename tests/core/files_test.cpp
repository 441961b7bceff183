#include "core/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/server.hpp"

namespace tucano::core {
namespace {

using tucano::test::Slurp;
using tucano::test::TempDir;
using tucano::test::WriteText;

TEST(JoinClean, JoinsAndCleansLikeAPathJoin) {
  struct Case {
    const char* base;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"/opt/tucano", "config/config.json", "/opt/tucano/config/config.json"},
      {"/opt/tucano", "/etc/a.json", "/opt/tucano/etc/a.json"},
      {"/opt/tucano", "/tmp/x.json", "/opt/tucano/tmp/x.json"},
      {"/opt/tucano", "./a//b/", "/opt/tucano/a/b"},
      {"/opt/tucano", "../x", "/opt/x"},
      {"/", "../../x", "/x"},
      {"/opt/tucano", "", "/opt/tucano"},
      {"rel", "../..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.name);
    EXPECT_EQ(JoinClean(c.base, c.name), c.want);
  }
}

TEST(Files, ReadFileNamesTheFileOnFailure) {
  TempDir dir;
  std::string path = (dir.Path() / "nota.json").string();
  auto missing = ReadFile(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "open(" + path + "): No such file or directory");
  WriteText(path, std::string("a\0b", 3));
  EXPECT_EQ(ReadFile(path).value(), std::string("a\0b", 3));
  auto isDir = ReadFile(dir.Path().string());
  ASSERT_FALSE(isDir.has_value());
  EXPECT_EQ(isDir.error().Message(), "read(" + dir.Path().string() + "): Is a directory");
}

TEST(Files, WriteFileAtomicReplacesWholeWithTheMode) {
  TempDir dir;
  std::string path = (dir.Path() / "config.json").string();
  WriteText(path, "conteúdo antigo e mais longo");
  ASSERT_TRUE(WriteFileAtomic(path, "novo", 0600).has_value());
  EXPECT_EQ(Slurp(path), "novo");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~[] { mode_t m = umask(0); umask(m); return m; }());
  // Nothing but the file itself is left in the directory.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);

  auto noDir = WriteFileAtomic((dir.Path() / "nao/existe.json").string(), "x", 0644);
  ASSERT_FALSE(noDir.has_value());
  EXPECT_TRUE(noDir.error().Message().starts_with("open(" + (dir.Path() / "nao/existe.json").string() + ".tmp-"));
}

TEST(Files, CriarArquivoCreatesEmptyAndKeepsExisting) {
  TempDir dir;
  std::string path = (dir.Path() / "config.json").string();
  EXPECT_EQ(CriarArquivo(path).value(), path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(Slurp(path), "");
  WriteText(path, "{}");
  EXPECT_EQ(CriarArquivo(path).value(), path);
  EXPECT_EQ(Slurp(path), "{}");
  std::string bad = (dir.Path() / "nao/existe.json").string();
  auto r = CriarArquivo(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "Erro Ao criar o arquivo " + bad + ": open(" + bad + "): No such file or directory");
}

TEST(Files, FileExistsLooksBesideTheExecutable) {
  auto exeDir = ExecutableDir();
  ASSERT_TRUE(exeDir.has_value());
  EXPECT_EQ(*exeDir, std::filesystem::canonical("/proc/self/exe").parent_path().string());
  auto missing = FileExists("/nao-existe/config.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->path, *exeDir + "/nao-existe/config.json");
  std::string self = std::filesystem::canonical("/proc/self/exe").filename().string();
  auto found = FileExists(self);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->exists);
}

TEST(Files, GetCertificadoReadsTranslatedPathsAndExplainsFailures) {
  TempDir dir;
  std::string pfx = (dir.Path() / "a.pfx").string();
  WriteText(pfx, "\x30\x82 bytes");
  EXPECT_EQ(GetCertificado(pfx).value(), "\x30\x82 bytes");

  testing::internal::CaptureStdout();
  auto missing = GetCertificado(R"(Z:\nao\existe.pfx)");
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(missing.has_value());
  const std::string want = "erro ao abrir o arquivo .pfx: open(/mnt/z/nao/existe.pfx): No such file or directory";
  EXPECT_EQ(missing.error().Message(), want);
  EXPECT_EQ(printed, want + "\n");

  testing::internal::CaptureStdout();
  auto isDir = GetCertificado(dir.Path().string());
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(isDir.has_value());
  EXPECT_EQ(isDir.error().Message(), "erro ao ler o arquivo .pfx: read(" + dir.Path().string() + "): Is a directory");
}

}  // namespace
}  // namespace tucano::core
