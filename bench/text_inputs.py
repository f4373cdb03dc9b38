"""Writes the benchmark inputs: 100,000 file paths and a 20 MB markdown document."""
import random
import sys

out = sys.argv[1]
rng = random.Random(7)
words = ["view", "model", "controller", "store", "task", "session", "reload", "preview", "settings", "cell",
         "list", "detail", "image", "network", "cache", "helper", "extension", "review", "overview", "index"]
with open(f"{out}/paths.txt", "w") as f:
    for i in range(100_000):
        parts = [rng.choice(words) for _ in range(rng.randint(2, 5))]
        name = "".join(w.capitalize() for w in rng.sample(words, 2))
        f.write("Sources/" + "/".join(parts) + f"/{name}{i % 97}.swift\n")

chunks = [
    "# Heading {n}\n\nSome paragraph text with *emphasis* and `code` and a link https://example.com/{n}.\n"
    "It continues on a second line.\n\n",
    "- item one {n}\n- item two\n  continued here\n  - nested [x] done\n\n",
    "1. first {n}\n2. second\n3) third\n\n",
    "| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n| {n} | x \\| y | `p|q` |\n\n",
    "> quoted {n}\n> more quote\n\n",
    "```swift\nlet x = {n}\nprint(x)\n```\n\n",
    "---\n\n",
]
size = 0
with open(f"{out}/doc.md", "w") as f:
    n = 0
    while size < 20 * 1024 * 1024:
        text = rng.choice(chunks).replace("{n}", str(n))
        f.write(text)
        size += len(text)
        n += 1
