#!/usr/bin/python3
"""The station's per-frame pipeline as a plain Python/OpenCV script: the peer the benchmarks
measure the station against.

    peer_pipeline.py VIDEO [--check L,T,R,B] [--start L,T,R,B] [--master find.png]

Every frame: bilateral filter (diameter 5, sigmas 90 / 90) of the whole frame, BGR to HSV,
inRange with the default limits (H 0-300, S 0-300, V 130-300), the mask as a 24-bit RGB
picture, that picture to grey, the check region cut out, matchTemplate (TM_SQDIFF_NORMED)
against the master image, min-max normalised, found when the maximum is exactly 1.0. Every
third frame (a 100 ms tick at 30 frames a second) the black pixels of the start region are
counted. Prints one JSON line: the median and 90th percentile of the per-frame work in ms
(decoding excluded), the whole run in seconds (decoding included), the frames and matches.
"""
import json
import sys
import time

import cv2
import numpy as np


def region(text):
    left, top, right, bottom = (int(v) for v in text.split(","))
    return left, top, right, bottom


def main(argv):
    args = {"--check": "300,141,470,300", "--start": "30,30,100,100", "--master": "find.png"}
    video = None
    it = iter(argv[1:])
    for a in it:
        if a in args:
            args[a] = next(it)
        else:
            video = a
    if video is None:
        sys.exit(__doc__)
    cl, ct, cr, cb = region(args["--check"])
    sl, st, sr, sb = region(args["--start"])
    master = cv2.imread(args["--master"], cv2.IMREAD_GRAYSCALE)
    low = np.array([0, 0, 130]), np.array([300, 300, 300])

    capture = cv2.VideoCapture(video, cv2.CAP_FFMPEG)
    work = []
    matches = 0
    frames = 0
    black = 0
    started = time.perf_counter()
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        t0 = time.perf_counter()
        filtered = cv2.bilateralFilter(frame, 5, 90, 90)
        hsv = cv2.cvtColor(filtered, cv2.COLOR_BGR2HSV)
        mask = cv2.inRange(hsv, low[0], low[1])
        picture = cv2.cvtColor(mask, cv2.COLOR_GRAY2RGB)
        grey = cv2.cvtColor(picture, cv2.COLOR_RGB2GRAY)
        search = grey[ct:cb, cl:cr]
        result = cv2.matchTemplate(search, master, cv2.TM_SQDIFF_NORMED)
        cv2.normalize(result, result, 0, 1, cv2.NORM_MINMAX)
        _, high, _, _ = cv2.minMaxLoc(result)
        matches += high == 1.0
        if frames % 3 == 0:
            black = int(np.count_nonzero(picture[st:sb, sl:sr].max(axis=2) == 0))
        work.append((time.perf_counter() - t0) * 1000.0)
        frames += 1
    total = time.perf_counter() - started
    work.sort()
    pick = lambda p: work[min(len(work) - 1, max(0, int(np.ceil(p / 100.0 * len(work))) - 1))] if work else 0.0
    print(json.dumps({"frames": frames, "matches": matches, "last_black": black, "median_ms": pick(50),
                      "p90_ms": pick(90), "total_s": total}))


if __name__ == "__main__":
    main(sys.argv)
