#!/usr/bin/python3
"""The textreader package beside what a Python user would do instead.

Reads generated 64 MiB corpora, in one run:
- charset given: textreader.read_text(path, charset=...) against
  open(path, encoding=...).read() and codecs.decode() of the file's bytes;
- charset not given: textreader.read_text(path) against
  str(charset_normalizer.from_path(path).best());
- threads: read_text of eight corpora with 1, 2, 4 and 8 threads;
- memory: the peak resident memory of a fresh interpreter that iterates
  over every paragraph of a 1 GiB document.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_bench.py [--mib 64]

Figures are MB/s of input (10^6 bytes a second), each the best of --repeat
runs; the rivals take turns with textreader, so a slow spell of the machine
weighs on all of them.
"""

import argparse
import codecs
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
import time

import textreader

ENGLISH_WORDS = (
    "the of and to in a is that for it as was with be by on not he this are or his from at "
    "which but have an had they you were their one all we can her has there been if more when "
    "will would who so no document reader morning river country question between through "
    "however children because important government example evening harbour library measure "
    "quietly remember several together without whatever mountain village thousand narrow "
    "letters station weather garden kitchen window travel").split()
LATIN_WORDS = ENGLISH_WORDS + "café crème naïve façade Zürich déjà señor über € £ º".split()
KANJI = ("日本語文章時間人生活会社今年大学問題意見情報世界国際経済政治社会文化教育研究技術開発"
         "東京都市場所山川田中村上下左右前後内外自分気持話言葉手足目耳口心体力水火木金土月"
         "朝昼夜春夏秋冬雨雪風空海島道路駅電車車線図書館新聞記事写真映画音楽家族友達先生学校"
         "仕事休日旅行料理食事買物病院医者薬品店名前住所番号部屋窓戸机椅子紙筆本読書")
HIRAGANA = [chr(0x3041 + i) for i in range(83)]
KATAKANA = [chr(0x30A1 + i) for i in range(83)]


def prose(size, words, seed):
    """Lines of 60 to 90 characters of words, LF-ended, about size chars."""
    rng = random.Random(seed)
    lines, total = [], 0
    stream = iter(rng.choices(words, k=size // 4 + 1000))
    while total < size:
        target = rng.randint(60, 90)
        line = []
        length = -1
        while length < target - 8:
            word = next(stream, None) or rng.choice(words)
            line.append(word)
            length += len(word) + 1
        text = " ".join(line)[:90].capitalize() + ".\n"
        lines.append(text)
        total += len(text)
    return "".join(lines)


def japanese(size_chars, seed, kana=True):
    """Japanese-heavy lines of 25 to 45 characters: hiragana, kanji,
    katakana, punctuation and a few digits and Latin letters; without kana,
    Chinese-like lines of kanji and punctuation."""
    rng = random.Random(seed)
    if kana:
        pools = [(HIRAGANA, 45), (list(KANJI), 35), (KATAKANA, 10), (["、", "。"], 4),
                 ([c for c in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"], 6)]
    else:
        pools = [(list(KANJI), 90), (["，", "。"], 6), ([c for c in "0123456789"], 4)]
    population, weights = [], []
    for pool, weight in pools:
        population += pool
        weights += [weight / len(pool)] * len(pool)
    characters = rng.choices(population, weights, k=size_chars)
    lines, start = [], 0
    while start < len(characters):
        end = start + rng.randint(25, 45)
        lines.append("".join(characters[start:end]))
        start = end
    return "\n".join(lines) + "\n"


def cut_at_line_end(data, size):
    if len(data) <= size:
        return data
    return data[:data.rindex(b"\n", 0, size) + 1]


# name, file, textreader charset, Python codec, maker of the bytes
def corpora(size):
    return [
        ("ASCII (UTF-8)", "english.utf8.txt", "UTF-8", "utf-8",
         lambda: prose(size, ENGLISH_WORDS, 1).encode()),
        ("Japanese UTF-8", "japanese.utf8.txt", "UTF-8", "utf-8",
         lambda: japanese(size // 3 + 1000, 2).encode()),
        ("Shift-JIS", "japanese.sjis.txt", "SHIFT_JIS", "shift_jis",
         lambda: japanese(size // 2 + 1000, 2).encode("shift_jis")),
        ("EUC-JP", "japanese.eucjp.txt", "EUC-JP", "euc_jp",
         lambda: japanese(size // 2 + 1000, 2).encode("euc_jp")),
        ("GBK", "chinese.gbk.txt", "GBK", "gbk",
         lambda: japanese(size // 2 + 1000, 3, kana=False).encode("gbk")),
        ("windows-1252", "latin.cp1252.txt", "windows-1252", "cp1252",
         lambda: prose(size, LATIN_WORDS, 4).encode("cp1252")),
    ]


def make_corpus(directory, file_name, size, make):
    path = os.path.join(directory, f"{size >> 20}MiB-{file_name}")
    if not os.path.exists(path):
        with open(path, "wb") as out:
            out.write(cut_at_line_end(make(), size))
    return path


def best_time(function, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def rate(size, seconds):
    return size / seconds / 1e6


def read_with_open(path, codec):
    with open(path, encoding=codec) as file:
        return file.read()


def read_with_codecs(path, codec):
    with open(path, "rb") as file:
        return codecs.decode(file.read(), codec)


def charset_given(paths, repeat):
    rows = []
    for name, path, charset, codec in paths:
        size = os.path.getsize(path)
        runs = {
            "textreader": lambda: textreader.read_text(path, charset=charset),
            "open().read()": lambda: read_with_open(path, codec),
            "codecs.decode": lambda: read_with_codecs(path, codec),
        }
        best = {rival: float("inf") for rival in runs}
        for _ in range(repeat):  # in turns
            for rival, run in runs.items():
                best[rival] = min(best[rival], best_time(run, 1))
        rows.append((name, size, {rival: rate(size, t) for rival, t in best.items()}))
    return rows


def charset_guessed(paths, repeat):
    try:
        import charset_normalizer
    except ImportError:
        charset_normalizer = None
    rows = []
    for name, path, _, _ in paths:
        size = os.path.getsize(path)
        figures = {"textreader": rate(size, best_time(lambda: textreader.read_text(path), repeat))}
        detected = textreader.detect(path).encoding
        if charset_normalizer is not None:
            guess = []

            def normalizer():
                best = charset_normalizer.from_path(path).best()
                guess.append(best.encoding if best else None)
                return str(best)

            figures["charset-normalizer"] = rate(size, best_time(normalizer, 1))
            rows.append((name, size, figures, detected, guess[0]))
        else:
            rows.append((name, size, figures, detected, None))
    return rows


def threads(path, charset, repeat):
    size = os.path.getsize(path)
    jobs = [path] * 8
    figures = {}
    for count in (1, 2, 4, 8):
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            seconds = best_time(lambda: list(pool.map(
                lambda p: len(textreader.read_text(p, charset=charset)), jobs)), repeat)
        figures[count] = rate(size * len(jobs), seconds)
    return figures


def peak_rss_of_iteration(path):
    """Peak resident memory (bytes) and paragraphs of a fresh interpreter
    that iterates over the document."""
    # VmHWM is this process's own peak: ru_maxrss would carry the parent's
    # over the exec.
    script = ("import sys, textreader\n"
              "count = 0\n"
              "with textreader.open(sys.argv[1]) as doc:\n"
              "    for paragraph in doc:\n"
              "        count += 1\n"
              "peak = [line.split()[1] for line in open('/proc/self/status')\n"
              "        if line.startswith('VmHWM:')][0]\n"
              "print(int(peak) * 1024, count)\n")
    output = subprocess.run([sys.executable, "-c", script, path], check=True,
                            capture_output=True, text=True).stdout.split()
    return int(output[0]), int(output[1])


def huge_document(directory, size):
    path = os.path.join(directory, f"{size >> 20}MiB-huge-english.utf8.txt")
    if not os.path.exists(path):
        block = prose(8 << 20, ENGLISH_WORDS, 5).encode()
        with open(path, "wb") as out:
            written = 0
            while written < size:
                piece = block[:size - written]
                out.write(piece)
                written += len(piece)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mib", type=int, default=64, help="size of each corpus (64)")
    parser.add_argument("--huge-mib", type=int, default=1024,
                        help="size of the document iterated for peak memory (1024)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each figure (3)")
    parser.add_argument("--work-dir", help="where the corpora are written and kept "
                        "(default: a temporary directory, removed at the end)")
    parser.add_argument("--charset-given-only", action="store_true",
                        help="only the table of corpora read with their charset given")
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory() as temporary:
        directory = arguments.work_dir or temporary
        os.makedirs(directory, exist_ok=True)
        size = arguments.mib << 20
        paths = [(name, make_corpus(directory, file_name, size, make), charset, codec)
                 for name, file_name, charset, codec, make in corpora(size)]
        info = textreader.module_info()
        print(f"textreader {textreader.__version__}, module built {info.build_date} "
              f"{info.build_time}; Python {sys.version.split()[0]}; {os.cpu_count()} CPUs; "
              f"corpora of {arguments.mib} MiB, best of {arguments.repeat}")

        print("\nCharset given: MB/s of input")
        print(f"| corpus | textreader | open().read() | codecs.decode | textreader ÷ best Python |")
        print("|---|---:|---:|---:|---:|")
        for name, _, figures in charset_given(paths, arguments.repeat):
            python = max(figures["open().read()"], figures["codecs.decode"])
            print(f"| {name} | {figures['textreader']:.0f} | {figures['open().read()']:.0f} | "
                  f"{figures['codecs.decode']:.0f} | {figures['textreader'] / python:.1f}× |")
        if arguments.charset_given_only:
            return

        print("\nCharset not given: MB/s of input, and the encoding each found")
        print("| corpus | textreader | charset-normalizer | ratio | textreader found | "
              "charset-normalizer found |")
        print("|---|---:|---:|---:|---|---|")
        for name, _, figures, detected, guess in charset_guessed(paths, arguments.repeat):
            other = figures.get("charset-normalizer")
            ratio = f"{figures['textreader'] / other:.0f}×" if other else "-"
            other_text = f"{other:.1f}" if other else "-"
            found = guess or ("none" if other else "-")
            print(f"| {name} | {figures['textreader']:.0f} | {other_text} | {ratio} | "
                  f"{detected} | {found} |")

        print("\nThreads: read_text of 8 Shift-JIS corpora at once, MB/s of input")
        shift_jis = next(path for name, path, _, _ in paths if name == "Shift-JIS")
        figures = threads(shift_jis, "SHIFT_JIS", arguments.repeat)
        print("| threads | " + " | ".join(str(count) for count in figures) + " |")
        print("|---|" + "---:|" * len(figures))
        print("| MB/s | " + " | ".join(f"{value:.0f}" for value in figures.values()) + " |")
        print("| × 1 thread | " + " | ".join(f"{value / figures[1]:.1f}"
                                            for value in figures.values()) + " |")

        huge = huge_document(directory, arguments.huge_mib << 20)
        peak, paragraphs = peak_rss_of_iteration(huge)
        print(f"\nMemory: `for p in doc` over a {arguments.huge_mib} MiB document "
              f"({paragraphs} paragraphs): peak resident memory {peak / 2**20:.1f} MiB")


if __name__ == "__main__":
    main()
