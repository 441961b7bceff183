#include <memory>
#include <string>
#include <string_view>

#include "core/logx.hpp"
#include "core/files.hpp"
#include "views/api/docs/openapi.hpp"
#include "views/api/respond.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

// The directory `name` beside the executable, or the relative `name` after logging
// `warning` (a format with one "{}" for the error) when the executable cannot be located.
std::string BesideExecutable(const std::string& name, std::string_view warning) {
  auto dir = core::ExecutableDir();
  if (!dir) {
    logx::Print(fmt::format(fmt::runtime(warning), dir.error().Message()));
    return name;
  }
  return core::JoinClean(*dir, name);
}

std::string ContentType(const std::string& file) {
  auto dot = file.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

// A file name of the documentation directory: letters, digits, '.', '-' and '_', not starting with '.'.
bool SafeName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// Answers the file `dir`/`name`; false when there is no such file.
bool ServeFile(Response& res, const std::string& dir, const std::string& name) {
  auto content = core::ReadFile(dir + "/" + name);
  if (!content) return false;
  res.status = 200;
  res.SetContent(std::move(*content), ContentType(name));
  return true;
}

// The static files of `dir`: the route's "*file" path, "index.html" for a directory path
// (empty or ending with '/'); each segment must be a SafeName, so nothing outside `dir` is read.
Handler StaticFiles(std::string dir) {
  return [dir = std::move(dir)](const Request& req, Response& res) -> Result<void> {
    std::string file = req.PathParam("file");
    if (file.empty() || file.ends_with('/')) file += "index.html";
    bool safe = true;
    for (std::size_t from = 0; safe;) {
      auto slash = file.find('/', from);
      safe = SafeName(file.substr(from, slash - from));
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    if (!safe || !ServeFile(res, dir, file)) WriteMessage(req, res, 404, "Not Found");
    return {};
  };
}

}  // namespace

void RegisterDocsRoutes(Router& router) {
  std::string swaggerDir = BesideExecutable(
      "swagger", "AVISO: Não foi possível encontrar o caminho do executável: {}. Usando caminho relativo './swagger'.");
  auto document = std::make_shared<const Result<std::string>>(docs::BuildOpenAPIDocument());
  router.Get("/api/*file", [swaggerDir, document](const Request& req, Response& res) -> Result<void> {
    const std::string name = req.PathParam("file");
    if (name.empty()) {
      res.Redirect("/api/index.html", 301);
      return {};
    }
    if (name == "doc.json") {
      if (!*document) return Fail(document->error());
      res.status = 200;
      res.SetContent(**document, "application/json; charset=utf-8");
      return {};
    }
    if (!SafeName(name) || !ServeFile(res, swaggerDir, name)) WriteMessage(req, res, 404, "Not Found");
    return {};
  });
  logx::Print("Servindo documentação Swagger UI na rota /api/");

  std::string elements = BesideExecutable(
      "elements", "AVISO: Não foi possível encontrar o caminho do executável: {}. Usando caminho relativo './elements'.");
  logx::Printf("Servindo documentação Stoplight Elements da rota /docs a partir de: {}", elements);
  router.Get("/docs", [](const Request&, Response& res) -> Result<void> {
    res.Redirect("/docs/", 301);
    return {};
  });
  router.Get("/docs/*file", StaticFiles(elements));

  std::string redoc = BesideExecutable(
      "redoc", "AVISO: Não foi possível encontrar o caminho do executável para Redoc: {}. Usando caminho relativo './redoc'.");
  logx::Printf("Servindo documentação Redocly na rota /redoc a partir de: {}", redoc);
  router.Get("/redoc/*file", StaticFiles(redoc));
  for (const char* exact : {"/redoc", "/redoc/"}) {
    router.Get(exact, [redoc](const Request& req, Response& res) -> Result<void> {
      if (!ServeFile(res, redoc, "index.html")) WriteMessage(req, res, 404, "Not Found");
      return {};
    });
  }
}

}  // namespace tucano::views::api
