"""The benchmark's parts: machine (its prefix and programs), contenders (what
is run and how each run is checked), stats and report; bench/run is the
command line that joins them."""
