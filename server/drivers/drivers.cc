// The drivers library is made of the objects of every driver directory.
