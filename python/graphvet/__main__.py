"""`python -m graphvet`: the command line."""

import sys

from graphvet._cli import main

if __name__ == "__main__":
    sys.exit(main())
