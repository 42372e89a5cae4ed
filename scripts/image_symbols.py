"""The symbol map the image's post-link step writes beside it: NAME -> RVA."""


def read_symbols(path):
    symbols = {}
    with open(path, encoding="ascii") as lines:
        for line in lines:
            rva, name = line.split()
            symbols[name] = int(rva, 16)
    return symbols
