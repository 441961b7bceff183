/*
 * Exercises path joining and the file helpers against the real file system, mostly inside a
 * temporary directory made by the test itself. Error texts are compared nearly everywhere as a
 * whole, operation and path included, so rewording a helper's message breaks these tests. FIFOs
 * and /dev/zero stand for inputs that would block or never end, and expected modes take the
 * process umask into account.
 */
#include "core/files.hpp"

#include <sys/stat.h>

#include <filesystem>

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
  // An absolute name is still placed under the base: /etc/a.json becomes /opt/tucano/etc/a.json. A
  // dot-dot may climb out of the base (../x gives /opt/x), is dropped at the root, and is kept
  // when a relative base has nothing left to remove, so rel with ../.. gives one dot-dot.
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
  // The explicit length 3 keeps the NUL and the b, which a plain literal would lose, so the read
  // is checked not to stop at a NUL.
  WriteText(path, std::string("a\0b", 3));
  EXPECT_EQ(ReadFile(path).value(), std::string("a\0b", 3));
  auto isDir = ReadFile(dir.Path().string());
  ASSERT_FALSE(isDir.has_value());
  // A directory is reported under read, while the missing file above is reported under open.
  EXPECT_EQ(isDir.error().Message(), "read(" + dir.Path().string() + "): Is a directory");
}

TEST(Files, ReadsOnlyRegularFilesUpToTheCap) {
  TempDir dir;
  const std::string fifo = (dir.Path() / "fila").string();
  // A plain open of a FIFO for reading blocks until someone opens it for writing, and nobody does
  // here, so a helper that simply opened it would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (dir.Path() / "zero.pfx").string();
  // The link has an ordinary name, so the refusal has to come from the kind of file it leads to.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string big = (dir.Path() / "grande").string();
  WriteText(big, std::string(1024, 'x'));
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      // Neither waits for a writer nor reads without end.
      {fifo, "open(" + fifo + "): não é um arquivo regular"},
      {"/dev/zero", "open(/dev/zero): não é um arquivo regular"},
      {zero, "open(" + zero + "): não é um arquivo regular"},
      {dir.Path().string(), "read(" + dir.Path().string() + "): Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ReadFile(c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
  }
  // The cap is inclusive: 1024 bytes pass with a cap of 1024 and fail with 1023.
  EXPECT_EQ(ReadRegularFile(big, 1024).value(), std::string(1024, 'x'));
  auto over = ReadRegularFile(big, 1023);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "read(" + big + "): o arquivo excede o limite de 1023 bytes");
  // One byte over the default cap, whose message gives the limit in MiB and not in bytes.
  WriteText(big, std::string(kMaxFileBytes + 1, 'x'));
  auto overDefault = ReadFile(big);
  ASSERT_FALSE(overDefault.has_value());
  EXPECT_EQ(overDefault.error().Message(), "read(" + big + "): o arquivo excede o limite de 16 MiB");
  // A file whose size is not known in advance is held to the cap as it is read.
  auto proc = ReadRegularFile("/proc/self/status", 10);
  ASSERT_FALSE(proc.has_value());
  EXPECT_EQ(proc.error().Message(), "read(/proc/self/status): o arquivo excede o limite de 10 bytes");
  // With the default cap the same file is read, so the refusal above came from the 10 bytes and
  // not from the kind of file.
  EXPECT_TRUE(ReadFile("/proc/self/status").has_value());
}

TEST(Files, WriteFileAtomicReplacesWholeWithTheMode) {
  TempDir dir;
  std::string path = (dir.Path() / "config.json").string();
  // The old content is longer than the new, so writing over it without truncating would leave a
  // visible tail.
  WriteText(path, "conteúdo antigo e mais longo");
  ASSERT_TRUE(WriteFileAtomic(path, "novo", 0600).has_value());
  EXPECT_EQ(Slurp(path), "novo");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The umask can be read only by setting it, so the lambda sets 0 and puts the old value back at
  // once. The mask belongs to the whole process: a file created by another thread in between would
  // get the wrong mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~[] { mode_t m = umask(0); umask(m); return m; }());
  // Nothing but the file itself is left in the directory.
  int entries = 0;
  // A temporary file left behind would be counted as a second entry.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);

  auto noDir = WriteFileAtomic((dir.Path() / "nao/existe.json").string(), "x", 0644);
  ASSERT_FALSE(noDir.has_value());
  // The temporary file is named after the target plus .tmp- and lies in the same directory, so a
  // missing directory already fails at its open. What follows the suffix is not compared.
  EXPECT_TRUE(noDir.error().Message().starts_with("open(" + (dir.Path() / "nao/existe.json").string() + ".tmp-"));
}

TEST(Files, CriarDiretoriosCreatesParentsWithTheMode) {
  TempDir dir;
  const mode_t mask = [] { mode_t m = umask(0); umask(m); return m; }();
  std::string path = (dir.Path() / "a/b/c").string();
  ASSERT_TRUE(CriarDiretorios(path, 0755).has_value());
  // The parents created on the way must have the same mode as the last directory. With a umask of
  // 027, for example, 0755 becomes 0750 for all three.
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(d);
    struct stat st {};
    ASSERT_EQ(stat((dir.Path() / d).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  }
  EXPECT_TRUE(CriarDiretorios(path, 0755).has_value());  // already there
  WriteText(dir.Path() / "arquivo", "x");
  std::string under = (dir.Path() / "arquivo/sub").string();
  auto r = CriarDiretorios(under, 0755);
  ASSERT_FALSE(r.has_value());
  // A regular file stands where a parent directory is needed, and the message names the full path
  // asked for.
  EXPECT_EQ(r.error().Message(), "mkdir(" + under + "): Not a directory");
  r = CriarDiretorios("", 0755);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "mkdir(): No such file or directory");
}

TEST(Files, CriarArquivoCreatesEmptyAndKeepsExisting) {
  TempDir dir;
  std::string path = (dir.Path() / "config.json").string();
  EXPECT_EQ(CriarArquivo(path).value(), path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(Slurp(path), "");
  // Content put in between the two calls shows that the second one neither truncates nor fails on
  // an existing file.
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
  // /proc/self/exe is a link to the running binary, which gives the expected directory without
  // help from the code under test.
  EXPECT_EQ(*exeDir, std::filesystem::canonical("/proc/self/exe").parent_path().string());
  auto missing = FileExists("/nao-existe/config.json");
  // A file that is not there is a successful answer with exists set to false, not an error.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->exists);
  // The leading slash does not make the name absolute: it is still looked up below the
  // executable's directory.
  EXPECT_EQ(missing->path, *exeDir + "/nao-existe/config.json");
  // The test binary is the one file certain to lie in that directory.
  std::string self = std::filesystem::canonical("/proc/self/exe").filename().string();
  auto found = FileExists(self);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->exists);
}

TEST(Files, GetCertificadoReadsTranslatedPathsAndExplainsFailures) {
  TempDir dir;
  std::string pfx = (dir.Path() / "a.pfx").string();
  // The blank after \x82 is needed: the b of bytes is a hexadecimal digit and would otherwise
  // become part of the escape.
  WriteText(pfx, "\x30\x82 bytes");
  EXPECT_EQ(GetCertificado(pfx).value(), "\x30\x82 bytes");

  testing::internal::CaptureStdout();
  auto missing = GetCertificado(R"(Z:\nao\existe.pfx)");
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(missing.has_value());
  const std::string want = "erro ao abrir o arquivo .pfx: open(/mnt/z/nao/existe.pfx): No such file or directory";
  EXPECT_EQ(missing.error().Message(), want);
  // The failure is printed to standard output as well as returned, which is why these calls run
  // under a capture.
  EXPECT_EQ(printed, want + "\n");

  // A FIFO fails at once instead of waiting for a writer.
  const std::string fifo = (dir.Path() / "fila.pfx").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  auto isFifo = GetCertificado(fifo);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(isFifo.has_value());
  // The outer text says ler although the inner one names open: abrir is what the missing file
  // above got, and a file of the wrong kind counts as a reading failure.
  EXPECT_EQ(isFifo.error().Message(), "erro ao ler o arquivo .pfx: open(" + fifo + "): não é um arquivo regular");

  testing::internal::CaptureStdout();
  auto isDir = GetCertificado(dir.Path().string());
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(isDir.has_value());
  EXPECT_EQ(isDir.error().Message(), "erro ao ler o arquivo .pfx: read(" + dir.Path().string() + "): Is a directory");
}

}  // namespace
}  // namespace tucano::core
