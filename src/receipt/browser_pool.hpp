#pragma once
// The browsers that print: the search for a working one, the bound on prints at once, and the
// kept browser with its pages. One browser is kept running between prints (on by default) with
// up to kImpressoesSimultaneas attached pages, each in a browser context of its own, reused
// from print to print: once a print is answered, its page goes back to about:blank and its
// cookies, cache and the storage of the origin it showed are cleared (by the pool's own thread)
// before another print may use it, so no print sees another's. A page whose
// print failed is closed (its context disposed) and another is opened when needed; a browser
// that died is replaced (the print that finds it dead is made once more on a new one); the
// browser is closed once idle.
#include <chrono>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "receipt/devtools.hpp"

namespace tucano::receipt {

// Prints rendered at once; a further print waits for its turn within its deadline.
inline constexpr int kImpressoesSimultaneas = 3;

// The kept browser is closed once no print has used it for this long.
inline constexpr std::chrono::milliseconds kOcioso = std::chrono::minutes(3);

// The first working browser: CHROME_BIN (when set), "/opt/google/chrome/google-chrome",
// "google-chrome", "chromium", "chromium-browser"; a name without "/" is searched in PATH;
// it works when "<path> --version" exits 0 (each probe bounded by 10 seconds). Empty when
// none works.
std::string FindWorkingBrowser();

// What a print does on a blank page attached over `session`; it must finish by `deadline`.
using PageJob =
    std::function<Result<std::string>(Browser& browser, const std::string& session, Clock::time_point deadline)>;

// Runs `job` within the bound on prints at once (waiting for a turn until `deadline`) on a page
// that shows `origin` ("http://127.0.0.1:<port>"): a kept page, or, when browsers are not kept,
// the one page of a browser started for this print alone. Fails "nenhum browser Chrome/Chromium
// funcional encontrado (...)" or "erro ao executar o navegador: <cause>" (the deadline: "tempo
// esgotado ...", also while waiting for a turn or searching for the browser).
[[nodiscard]] Result<std::string> PrintInBrowser(const std::string& origin, const PageJob& job,
                                                 Clock::time_point deadline);

// Browsers kept between prints (on) or one per print (off); a kept browser is closed after
// `idle` without prints. Turning it off closes the kept browser.
void SetWarmBrowser(bool on, std::chrono::milliseconds idle = kOcioso);

// Closes the kept browser and keeps no more (at the end of the process).
void EncerrarNavegadores();

}  // namespace tucano::receipt
