# python -m tessaline: the same command as the `tessaline` console script.
import sys

from tessaline.cli import main

sys.exit(main())
