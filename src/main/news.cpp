// The news line under the conversation, fetched after each connection.
#include "main/main.h"

void TForm1::FetchNews()
{
    // The news download is not part of the program yet: the news line stays as it is.
}
