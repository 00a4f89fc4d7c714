#!/usr/bin/env python3
"""The user's browser in the end-to-end sign-on test (run in place of
xdg-open, see e2e_browser_preload.c): records the address it was asked to
open in VLM_E2E_BROWSER_LOG and, unless VLM_E2E_BROWSER_SIGN_ON is "0",
fetches it, trusting only the test CA in VLM_E2E_BROWSER_CA, as the user
signing on would."""

import os
import ssl
import sys
import urllib.request


def main():
    address = sys.argv[1] if len(sys.argv) > 1 else ""
    with open(os.environ["VLM_E2E_BROWSER_LOG"], "a") as log:
        log.write(address + "\n")
    if os.environ.get("VLM_E2E_BROWSER_SIGN_ON", "1") == "0":
        return 0
    context = ssl.create_default_context(cafile=os.environ["VLM_E2E_BROWSER_CA"])
    with urllib.request.urlopen(address, context=context, timeout=10) as answer:
        answer.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
