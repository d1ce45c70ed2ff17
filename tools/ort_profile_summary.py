#!/usr/bin/python3
"""Sums an ONNX Runtime profile (bare_models --profile) by operator type:
where a model's run time goes.

    ort_profile_summary.py profile.json [--top N]
"""

import argparse
import json
from collections import defaultdict


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("profile")
    parser.add_argument("--top", type=int, default=12)
    args = parser.parse_args()
    with open(args.profile) as f:
        events = json.load(f)
    by_type, runs = defaultdict(float), 0
    for event in events:
        if event.get("cat") == "Node" and event.get("name", "").endswith("_kernel_time"):
            by_type[event.get("args", {}).get("op_name", "?")] += event["dur"]
        elif event.get("cat") == "Session" and event.get("name") == "model_run":
            runs += 1
    total = sum(by_type.values())
    print(f"{runs} runs, {total / 1e3 / max(runs, 1):.1f} ms of operator time per run")
    for op, us in sorted(by_type.items(), key=lambda item: -item[1])[:args.top]:
        print(f"{op:24s} {us / 1e3 / max(runs, 1):10.1f} ms per run  {us / total:6.1%}")


if __name__ == "__main__":
    main()
