-- Demo content for a fresh blog: five published articles, one draft and five tags.
-- Meant for the first set-up of an empty database; every insert skips rows whose
-- url is already taken, so running it again changes nothing.
-- Ids come from the database: links are made by joining on the url columns.

BEGIN;

INSERT INTO tag (tag, url)
SELECT v.tag, v.url
FROM (VALUES
    ('C++', 'cpp'),
    ('PostgreSQL', 'postgresql'),
    ('Веб', 'web'),
    ('Производительность', 'performance'),
    ('Инструменты', 'tools')
) AS v (tag, url)
WHERE NOT EXISTS (SELECT 1 FROM tag t WHERE t.url = v.url);

INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image, meta_keywords, meta_desc)
SELECT v.url, v.title, v.publish_time, v.text, v.preview_text, v.is_active, v.image, v.meta_keywords, v.meta_desc
FROM (VALUES
(
    'transaction-isolation-levels',
    'Уровни изоляции транзакций на практике',
    date_trunc('day', now()) - interval '5 days' + interval '10 hours',
    $html$<p>Транзакция обещает, что набор изменений применится целиком или не применится вовсе. Но что увидит соседняя транзакция, пока наша ещё не завершилась? Ответ зависит от уровня изоляции, и от него же зависит, какие ошибки придётся обрабатывать в коде.</p>
<h2>Три уровня, которые стоит знать</h2>
<p>Стандарт SQL описывает четыре уровня, но в PostgreSQL «грязное чтение» невозможно в принципе, так что на практике выбирают из трёх:</p>
<ul>
<li><strong>Read Committed</strong> — каждый оператор видит данные, зафиксированные к моменту его начала. Уровень по умолчанию.</li>
<li><strong>Repeatable Read</strong> — вся транзакция работает с одним снимком, сделанным при первом запросе.</li>
<li><strong>Serializable</strong> — результат такой, будто транзакции выполнялись строго по очереди; конфликты приводят к ошибке сериализации.</li>
</ul>
<h2>Где Read Committed подводит</h2>
<p>Классический пример — «прочитать, проверить, записать». Две транзакции одновременно проверяют, что адрес статьи свободен, обе видят, что свободен, и обе вставляют строку. Спасает либо уникальный индекс, либо более строгий уровень изоляции.</p>
<pre><code>BEGIN ISOLATION LEVEL SERIALIZABLE;
SELECT count(*) FROM article WHERE url = 'hello-world';
INSERT INTO article (url, title, publish_time, text, is_active)
VALUES ('hello-world', 'Привет', now(), '&lt;p&gt;…&lt;/p&gt;', true);
COMMIT;  -- одна из двух транзакций получит ошибку 40001</code></pre>
<p>Ошибку <code>40001</code> нужно ожидать: это не авария, а сигнал повторить транзакцию целиком. Обёртка, которая делает до трёх повторов, занимает десяток строк и избавляет от целого класса гонок.</p>
<h2>Что выбрать</h2>
<p>Для большинства веб-приложений хватает Read Committed в сочетании с ограничениями целостности: уникальными индексами и внешними ключами. Serializable оправдан там, где инварианты охватывают несколько строк и их нельзя выразить ограничением.</p>
<blockquote><p>Правило большого пальца: сначала ограничения в схеме, потом уровень изоляции, и только потом явные блокировки.</p></blockquote>$html$,
    'Чем Read Committed отличается от Serializable, какие гонки остаются на уровне по умолчанию и почему ошибку 40001 нужно повторять, а не бояться.',
    true,
    '/images/demo/isolation-levels.svg',
    'PostgreSQL, транзакции, уровни изоляции, serializable',
    'Разбираем уровни изоляции транзакций в PostgreSQL: что видит каждая транзакция и как обрабатывать ошибки сериализации.'
),
(
    'css-grid-responsive-layout',
    'Адаптивная сетка карточек на CSS Grid',
    date_trunc('day', now()) - interval '19 days' + interval '15 hours',
    $html$<p>Сетка карточек — самый частый макет в вебе: список статей, товаров, проектов. Ещё недавно её собирали из float и отрицательных отступов, затем из flexbox с расчётом ширины. С CSS Grid хватает нескольких строк, а медиазапросы становятся почти не нужны.</p>
<h2>Минимальный вариант</h2>
<p>Главный приём — функция <code>repeat()</code> с ключевым словом <code>auto-fit</code> и <code>minmax()</code>. Браузер сам решает, сколько колонок поместится:</p>
<pre><code>.card-grid {
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(18rem, 1fr));
  gap: 1.5rem;
}</code></pre>
<p>Карточка никогда не станет уже 18rem, а свободное место делится поровну. На телефоне получится одна колонка, на планшете две, на широком экране три или четыре.</p>
<h2>Когда нужно ровно три в ряд</h2>
<p>Иногда дизайн требует фиксированного числа колонок и разделителя между рядами. Тогда удобнее явно задать колонки на нужных ширинах:</p>
<ol>
<li>по умолчанию — одна колонка;</li>
<li>от 640px — две;</li>
<li>от 980px — три, а разделитель растягивается на всю строку через <code>grid-column: 1 / -1</code>.</li>
</ol>
<h2>Карточки одинаковой высоты</h2>
<p>Элементы одной строки сетки и так растягиваются по высоте. Чтобы ссылка «Читать» прижималась к низу, карточку делают flex-контейнером с направлением <code>column</code>, а ссылке задают <code>margin-top: auto</code>.</p>
<p>И не забывайте про <code>aspect-ratio</code> у обложек: место под картинку резервируется заранее, и страница не прыгает при загрузке.</p>$html$,
    'Сетка карточек в несколько строк CSS: auto-fit и minmax, фиксированные три колонки с разделителем и карточки одинаковой высоты.',
    true,
    '/images/demo/css-grid.svg',
    'CSS, CSS Grid, вёрстка, адаптивный дизайн',
    'Как собрать адаптивную сетку карточек на CSS Grid без лишних медиазапросов.'
),
(
    'profiling-with-flame-graphs',
    'Профилирование сервера: от perf до flame graph',
    date_trunc('day', now()) - interval '38 days' + interval '11 hours',
    $html$<p>Сервер отвечает за 40 миллисекунд, а хочется за 10. Можно гадать, что тормозит, а можно один раз измерить. Семплирующий профилировщик <code>perf</code> и визуализация в виде flame graph показывают, куда уходит процессорное время, почти без накладных расходов.</p>
<h2>Сборка для профилирования</h2>
<p>Профилировать имеет смысл оптимизированную сборку, но с отладочной информацией и указателями фреймов — иначе стеки будут рваными:</p>
<pre><code>cmake -S . -B build/profile -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer"
ninja -C build/profile</code></pre>
<h2>Запись и просмотр</h2>
<p>Запускаем нагрузку и параллельно записываем стеки всех потоков процесса в течение 30 секунд:</p>
<pre><code>perf record -F 999 -g -p "$(pidof server)" -- sleep 30
perf report --no-children --sort symbol</code></pre>
<p>Текстовый отчёт полезен, но flame graph читается быстрее: ширина прямоугольника — доля времени, высота — глубина стека. Широкие «плато» наверху — первые кандидаты на оптимизацию.</p>
<h2>Что обычно находится</h2>
<ul>
<li>лишние копии строк и контейнеров при передаче по значению;</li>
<li>выделения памяти в горячем цикле — их видно по <code>malloc</code> и <code>operator new</code>;</li>
<li>блокировки, за которые борются все потоки;</li>
<li>форматирование логов, которые потом всё равно отбрасываются по уровню.</li>
</ul>
<p>После каждой правки измеряйте снова: оптимизация без повторного замера — это ещё одна догадка.</p>$html$,
    'Как найти узкое место в C++-сервере за полчаса: сборка с указателями фреймов, запись стеков через perf и чтение flame graph.',
    true,
    '/images/demo/flame-graph.svg',
    'профилирование, perf, flame graph, C++, производительность',
    'Пошаговое профилирование C++-сервера с помощью perf и flame graph.'
),
(
    'postgresql-indexes-explained',
    'Индексы в PostgreSQL: когда они помогают, а когда мешают',
    date_trunc('day', now()) - interval '64 days' + interval '9 hours',
    $html$<p>Индекс — первое, что приходит в голову при медленном запросе. Но индекс не бесплатен: он занимает место, замедляет запись и не всегда используется планировщиком. Разберёмся, как понять, нужен ли он.</p>
<h2>Смотрим план запроса</h2>
<p>Начинать стоит не с <code>CREATE INDEX</code>, а с <code>EXPLAIN ANALYZE</code>. Он показывает, как запрос выполнялся на самом деле и сколько строк прочитано на каждом шаге:</p>
<pre><code>EXPLAIN ANALYZE
SELECT id, url, title, publish_time
FROM article
WHERE is_active
ORDER BY publish_time DESC
LIMIT 3;</code></pre>
<p>Если в плане <code>Seq Scan</code> по большой таблице и сортировка, которая отбрасывает почти все строки, составной или частичный индекс, скорее всего, поможет.</p>
<h2>Частичный индекс</h2>
<p>Опубликованных статей обычно большинство, но если черновиков много, удобно индексировать только нужные строки:</p>
<pre><code>CREATE INDEX article_active_publish_time_idx
    ON article (publish_time DESC)
    WHERE is_active;</code></pre>
<h2>Когда индекс не нужен</h2>
<ul>
<li>таблица маленькая и целиком помещается в несколько страниц;</li>
<li>условие выбирает значительную часть строк — последовательное чтение дешевле;</li>
<li>таблица в основном пишется, а читается редко.</li>
</ul>
<p>Проверить, используется ли индекс, можно по представлению <code>pg_stat_user_indexes</code>: индексы с нулевым <code>idx_scan</code> за месяц работы — кандидаты на удаление.</p>$html$,
    'EXPLAIN ANALYZE вместо догадок, частичные индексы для выборок по флагу и признаки того, что индекс только мешает.',
    true,
    '/images/demo/postgres-indexes.svg',
    'PostgreSQL, индексы, EXPLAIN ANALYZE, оптимизация запросов',
    'Когда индекс в PostgreSQL ускоряет запрос, а когда только замедляет запись.'
),
(
    'smart-pointers-modern-cpp',
    'Умные указатели в современном C++',
    date_trunc('day', now()) - interval '97 days' + interval '14 hours',
    $html$<p>Ручное управление памятью через <code>new</code> и <code>delete</code> — источник утечек, двойных освобождений и висячих указателей. Современный C++ решает эту задачу идиомой RAII: владение ресурсом привязано к времени жизни объекта.</p>
<h2>unique_ptr — владение по умолчанию</h2>
<p>Если у объекта ровно один владелец, выбирайте <code>std::unique_ptr</code>. Он не дороже сырого указателя, его нельзя скопировать, но можно переместить:</p>
<pre><code>#include &lt;memory&gt;

struct Connection {
  explicit Connection(std::string dsn);
  void Exec(std::string_view sql);
};

std::unique_ptr&lt;Connection&gt; Open(std::string dsn) {
  return std::make_unique&lt;Connection&gt;(std::move(dsn));
}

int main() {
  auto conn = Open("host=127.0.0.1 dbname=blog");
  conn-&gt;Exec("SELECT 1");
}  // соединение закрывается здесь, даже при исключении</code></pre>
<h2>shared_ptr — когда владельцев несколько</h2>
<p><code>std::shared_ptr</code> считает ссылки и удаляет объект, когда уходит последний владелец. Счётчик атомарный, поэтому копирование заметно дороже, чем кажется. Передавайте такие указатели по константной ссылке, если функция не забирает владение.</p>
<h2>weak_ptr — разорвать цикл</h2>
<p>Два объекта, которые держат друг друга через <code>shared_ptr</code>, никогда не освободятся. Одну из связей делают <code>std::weak_ptr</code>: он не продлевает жизнь объекта, а перед использованием превращается в <code>shared_ptr</code> через <code>lock()</code>.</p>
<h2>Короткие правила</h2>
<ol>
<li>Создавайте объекты через <code>std::make_unique</code> и <code>std::make_shared</code>.</li>
<li>Принимайте в функциях обычную ссылку, если владение не передаётся.</li>
<li>Начинайте с <code>unique_ptr</code>: превратить его в <code>shared_ptr</code> легко, обратно — нет.</li>
</ol>$html$,
    'unique_ptr, shared_ptr и weak_ptr: кто владеет объектом, сколько это стоит и как не попасть в цикл ссылок.',
    true,
    '/images/demo/smart-pointers.svg',
    'C++, умные указатели, unique_ptr, shared_ptr, RAII',
    'Краткое руководство по умным указателям стандартной библиотеки C++.'
),
(
    'cpp20-coroutines-networking',
    'Черновик: корутины C++20 в сетевом коде',
    date_trunc('day', now()) - interval '2 days' + interval '18 hours',
    $html$<p>Колбэки делают асинхронный код нечитаемым, а поток на соединение плохо масштабируется. Корутины C++20 позволяют писать асинхронный сервер так, будто он последовательный.</p>
<h2>Каркас обработчика</h2>
<pre><code>task&lt;void&gt; Serve(tcp::socket socket) {
  std::string request = co_await ReadRequest(socket);
  co_await WriteResponse(socket, Handle(request));
}</code></pre>
<p>Дальше: таймауты, отмена и почему нельзя держать ссылки на локальные переменные через <code>co_await</code>.</p>$html$,
    'Асинхронный сервер без колбэков: co_await, время жизни объектов и отмена операций.',
    false,
    '/images/demo/coroutines.svg',
    'C++20, корутины, co_await, сетевое программирование',
    'Как корутины C++20 упрощают асинхронный сетевой код.'
)
) AS v (url, title, publish_time, text, preview_text, is_active, image, meta_keywords, meta_desc)
WHERE NOT EXISTS (SELECT 1 FROM article a WHERE a.url = v.url);

INSERT INTO article_tag (article_id, tag_id)
SELECT a.id, t.id
FROM (VALUES
    ('transaction-isolation-levels', 'postgresql'),
    ('css-grid-responsive-layout', 'web'),
    ('profiling-with-flame-graphs', 'cpp'),
    ('profiling-with-flame-graphs', 'performance'),
    ('profiling-with-flame-graphs', 'tools'),
    ('postgresql-indexes-explained', 'postgresql'),
    ('postgresql-indexes-explained', 'performance'),
    ('smart-pointers-modern-cpp', 'cpp'),
    ('cpp20-coroutines-networking', 'cpp'),
    ('cpp20-coroutines-networking', 'web')
) AS l (article_url, tag_url)
JOIN article a ON a.url = l.article_url
JOIN tag t ON t.url = l.tag_url
WHERE NOT EXISTS (
    SELECT 1 FROM article_tag x WHERE x.article_id = a.id AND x.tag_id = t.id
);

COMMIT;
