echo 'scale=10020; e(1)' | BC_LINE_LENGTH=0 bc -l > e.txt    # e to 10020 decimals (the last few may be off by bc's rounding; the tests use the first 10001)
