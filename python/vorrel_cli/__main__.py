import sys

from vorrel_cli.main import main

sys.exit(main())
