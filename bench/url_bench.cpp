// A URL is parsed for every connect, for every host-list sort comparison and for every
// statistics key, so the list of a few hundred hosts is parsed many times over. The mix holds
// bare hosts, full URLs with escapes, and long paths.
#include "state/url_grammar.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

std::vector<std::string> UrlMix() {
    std::vector<std::string> urls = {
        "ftp.example.com",
        "ftp://ftp.example.com/",
        "10.0.0.1:2121",
        "ftp://anonymous:me%40example.org@mirror.example.net:21/pub/linux/;type=i",
        "u%40x:p%2Fq@files.example.org/home/u/",
        "ftp://user:pass@a-b.c-d.example.co.uk:990/a/b/c/d/e/f/g/h/readme.txt;type=a",
    };
    std::string longPath = "ftp://archive.example.com/pub";
    while (longPath.size() < 480) {
        longPath += "/directory-name";
    }
    urls.push_back(longPath + "/file.tar.gz;type=i");
    std::string longHost = "ftp://";
    while (longHost.size() < 240) {
        longHost += "label-x.";
    }
    urls.push_back(longHost + "example:2121/");
    return urls;
}

void BM_ParseUrl(benchmark::State& state) {
    const std::vector<std::string> urls = UrlMix();
    if (!qvex::CompileUrlPattern()) {
        state.SkipWithError("pattern did not compile");
        return;
    }
    size_t next = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string& url = urls[next];
        auto request = qvex::ParseUrl(url);
        if (!request) {
            state.SkipWithError("a URL of the mix did not parse");
            break;
        }
        benchmark::DoNotOptimize(request);
        bytes += url.size();
        next = next + 1 == urls.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseUrl);

}  // namespace
