"""A list that an item's own conversion empties and refills while the list is
read: the item's __index__ (or __float__, which a binding calls to take it as
a number) clears the list it is in, freeing the list's item array, and puts
as many "refilled" texts in a new one (from the same allocator, so likely the
old array's memory). A reader that walks the old array reads the refill or
freed memory; one that reads a snapshot reads the list as given."""


class EmptiesItsList:
    def __init__(self, items, number=1):
        self.items = items
        self.number = number

    def __index__(self):
        n = len(self.items)
        self.items.clear()
        for _ in range(n):  # one at a time: a new array of the old one's size
            self.items.append("refilled")
        return self.number

    def __int__(self):
        return self.__index__()

    def __float__(self):
        return float(self.__index__())


def emptied_while_read(*rest, first=1):
    """[EmptiesItsList, *rest]: the first item converts to `first` and
    empties and refills the list."""
    items = []
    items.append(EmptiesItsList(items, first))
    items.extend(rest)
    return items
